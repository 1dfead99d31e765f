// Scripts reaching the scene through the bindings: a user function run by
// "CancellableCall" behind the progress dialog, and every camera's solved
// path read by a script, checked against the engine's accessors.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/bindings/scene_bindings.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"
#include "testsupport/script_runner.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/test_windows.h"

namespace {

using namespace corvex;

// Runs script text against an engine and reads the outcome back as interpreter globals or as
// entries of Global, a store that outlives each interpreter. The fixture's SetUp makes only the
// engine with an empty scene; a test first prepares its dialog template or shot and then calls
// Interpreter(). The plain tests further down build the engine and interpreters on the stack, with
// inner blocks that destroy an interpreter at a chosen moment. Those that fill Global empty it
// themselves before their engine goes.
class ScriptBindingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPrefs(0);
        app = new CvxI(1);
        app->NewScene();
    }
    // The store is static, so entries left in it would reach the next test. The interpreter goes
    // before the engine it was given; fz is still null if a test stopped before Interpreter(),
    // which delete accepts.
    void TearDown() override {
        while (CvxGlobalStore::Count()) CvxGlobalStore::Remove(0);
        delete fz;
        delete app;
    }
    void Interpreter() {
        fz = new Fizlet(app, 0);
        fz->InstallWrappers(0);
    }
    // NaN equals no number, so a missing variable fails every equality check, and isnan can test
    // for its absence.
    double Num(const char* name) {
        FzlRef* v = fz->Find(name)->Eval();
        return v ? v->Dbl() : std::nan("");
    }
    // The Global entry of the name, NaN when absent.
    static double Stored(const std::string& name) {
        const int i = CvxGlobalStore::FindIndex(name.c_str());
        FzlRef* v = i >= 0 ? CvxGlobalStore::Value(i) : nullptr;
        return v ? v->Dbl() : std::nan("");
    }

    test::TestWindows windows;
    CvxI* app = nullptr;
    Fizlet* fz = nullptr;
};

TEST_F(ScriptBindingTest, UserFunctionRunsBehindTheCancellableDialog) {
    // The controls the test windows give dialog 242; they must be in place before the script opens
    // it.
    windows.templates[242].controls = {{1326, "ProgressBar"}, {1298, "Static"}, {2, "Button"}};
    Interpreter();
    // The script's own Cancellable is 7. While add runs, the name stands for the dialog's handle,
    // whose percent takes 12.6 and reads back 13. Once the call returns, the name gives 7 again,
    // and r is 2 + 3 = 5.
    test::ScriptRun run = test::RunScript(fz,
                                          "function add(a, b)\n"
                                          "  Cancellable.percent = 12.6\n"
                                          "  seen = Cancellable.percent\n"
                                          "  return a + b\n"
                                          "end\n"
                                          "Cancellable = 7\n"
                                          "r = Scene.CancellableCall(\"add\", 2, 3)\n"
                                          "after = Cancellable\n"
                                          "none = Scene.CancellableCall(\"nowhere\", 1)\n");
    ASSERT_TRUE(run.parsed);
    EXPECT_EQ(run.errorCount, 0);
    EXPECT_TRUE(run.messages.empty()) << run.messages.front();
    EXPECT_EQ(Num("r"), 5);
    EXPECT_EQ(Num("seen"), 13);
    EXPECT_EQ(Num("after"), 7);
    // An unknown function name yields no value, and neither an error nor a message.
    EXPECT_TRUE(std::isnan(Num("none")));
}

TEST_F(ScriptBindingTest, ArgumentCountErrorsOfTheCalledFunctionAreReported) {
    windows.templates[242].controls = {{1326, "ProgressBar"}, {1298, "Static"}, {2, "Button"}};
    Interpreter();
    // add is given one argument of two. The error arises inside the nested call and must still
    // reach the count of the outer run.
    test::ScriptRun run =
        test::RunScript(fz, "function add(a, b) return a + b end\nr = Scene.CancellableCall(\"add\", 2)\n");
    EXPECT_GE(run.errorCount, 1);
}

TEST_F(ScriptBindingTest, ScriptReadsEverySolvedCameraPathExactly) {
    shotkit::ShotKitOptions o;
    o.cameras.resize(3);
    for (auto& c : o.cameras) c.last = 9;
    o.cameras[1].path.kind = shotkit::PathKind::Dolly;
    o.cameras[2].path.kind = shotkit::PathKind::Pan;
    o.objects.resize(2);
    o.objects[1].camera = 2;
    o.points.count = 40;
    shotkit::ShotTruth truth;
    std::string err;
    ASSERT_EQ(shotkit::BuildSyntheticShot(*app, o, truth, &err), 1) << err;
    // The solved paths are the true ones, as an exact solve leaves them.
    for (const auto& c : truth.cameras)
        for (int f = 0; f <= c.last; ++f)
            app->SetObjSolveTrans(c.object, f, c.pose[f], 2, xfkey_default_keytype);
    Interpreter();
    // Setting frame decides which frame the solve attributes read. The key joins camera and frame,
    // so camera 2 at frame 7 stores its x under "x2_7".
    test::ScriptRun run = test::RunScript(fz,
                                          "n = #Cam\n"
                                          "for (i = 1; i <= n; i++)\n"
                                          "  c = Cam[i]\n"
                                          "  for (f = 0; f <= 9; f++)\n"
                                          "    frame = f\n"
                                          "    k = (i \"_\" f)\n"
                                          "    Global[\"x\" k] = c.solveX\n"
                                          "    Global[\"y\" k] = c.solveY\n"
                                          "    Global[\"z\" k] = c.solveZ\n"
                                          "    Global[\"t\" k] = c.solvetilt\n"
                                          "    Global[\"p\" k] = c.solvepan\n"
                                          "    Global[\"r\" k] = c.solveroll\n"
                                          "    Global[\"v\" k] = c.solvetransIsKeyed\n"
                                          "  end\n"
                                          "end\n");
    ASSERT_TRUE(run.parsed);
    EXPECT_EQ(run.errorCount, 0);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(Num("n"), 3);
    // Three cameras, ten frames and seven values make 210 entries.
    ASSERT_EQ(CvxGlobalStore::Count(), 3 * 10 * 7);
    for (int i = 1; i <= 3; ++i) {
        const Pint cam = truth.cameras[i - 1].object;
        for (int f = 0; f <= 9; ++f) {
            HexKey k{};
            // v[0] to v[2] hold the position, v[3] to v[5] tilt, pan and roll in radians. Scripts
            // see degrees, hence the factor 180/pi.
            app->GetObjHex(cam, f, k, 0);
            const std::string at = std::to_string(i) + "_" + std::to_string(f);
            // Compared without a tolerance: the number must pass through the script and the store
            // unchanged.
            EXPECT_EQ(Stored("x" + at), k.v[0]) << at;
            EXPECT_EQ(Stored("y" + at), k.v[1]) << at;
            EXPECT_EQ(Stored("z" + at), k.v[2]) << at;
            EXPECT_EQ(Stored("t" + at), k.v[3] * 57.29577951308232) << at;
            EXPECT_EQ(Stored("p" + at), k.v[4] * 57.29577951308232) << at;
            EXPECT_EQ(Stored("r" + at), k.v[5] * 57.29577951308232) << at;
            EXPECT_EQ(Stored("v" + at), 1) << at;
        }
    }
}

}  // namespace

namespace {

// A value one script leaves in "Global" outlives the interpreter that made
// it; a later script that reads it and errs on it reports through its own
// interpreter, never the one that is gone.
TEST(GlobalStoreAcrossScripts, AValueOutlivesTheInterpreterThatMadeIt) {
    ResetPrefs(0);
    CvxI app(1);
    app.NewScene();
    {
        Fizlet first(&app, 0);
        first.InstallWrappers(0);
        // Both values stay in the store when the block destroys the interpreter that made them.
        const test::ScriptRun run = test::RunScript(&first, "Global.kept = [1, 2]\nGlobal.n = 4\n");
        ASSERT_TRUE(run.parsed);
        EXPECT_EQ(run.errorCount, 0);
    }
    // An error stops the run at the next statement: one a script.
    for (const char* text : {"w = Global.n + 1\nx = Global.kept\ny = x[5]\n", "z = Global.kept[7]\n"}) {
        // The first text computes w = 4 + 1 = 5 and then fails on x[5], since the list has two
        // elements. The second fails at once on kept[7].
        Fizlet later(&app, 0);
        later.InstallWrappers(0);
        const test::ScriptRun run = test::RunScript(&later, text);
        std::string said;
        for (const std::string& m : run.messages) said += m + "\n";
        EXPECT_TRUE(run.parsed) << text;
        EXPECT_EQ(run.errorCount, 1) << text << said;
        EXPECT_NE(said.find("index out of bounds"), std::string::npos) << text << said;
        // Only the first text sets w, so the check is skipped for the second.
        if (FzlRef* w = later.Find("w")->Eval()) {
            EXPECT_EQ(w->Dbl(), 5);
        }
    }
    while (CvxGlobalStore::Count()) CvxGlobalStore::Remove(0);
}

// The "Cancellable" handle is one object however often a script copies it;
// a function may hand it back after every variable that held it let go.
TEST(CancellableHandle, AFunctionReturnsTheHandleItsLocalHeldLast) {
    ResetPrefs(0);
    CvxI app(1);
    app.NewScene();
    // Taken before the interpreter exists, because its own objects are counted too.
    const int before = FzlRef_count;
    {
        Fizlet fz(&app, 0);
        fz.InstallWrappers(0);
        // job leaves the handle in the global h. k copies it to the local x and overwrites h, so x
        // is the last variable holding it when k returns. The result must survive the release of
        // x.
        const test::ScriptRun run = test::RunScript(&fz,
                                                    "function job() h = Cancellable return 1 end\n"
                                                    "function k() local x x = h h = 0 return x end\n"
                                                    "Scene.CancellableCall(\"job\")\n"
                                                    "r = k()\n");
        ASSERT_TRUE(run.parsed);
        std::string said;
        for (const std::string& m : run.messages) said += m;
        EXPECT_EQ(run.errorCount, 0) << said;
        FzlRef* r = fz.Find("r")->Eval();
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r->ClassName(), "CvxCancellable");
    }
    // With the interpreter gone, the handle must be gone as well.
    EXPECT_EQ(FzlRef_count, before);
}

// A function left in "Global" is called by later scripts, each in its own
// interpreter, with its arguments and the caller's globals.
TEST(GlobalStoreAcrossScripts, AStoredFunctionRunsInEachLaterInterpreter) {
    ResetPrefs(0);
    CvxI app(1);
    app.NewScene();
    {
        Fizlet first(&app, 0);
        first.InstallWrappers(0);
        // offset here would return k = 1000, while each later script defines an offset that
        // returns its argument. sq must find the caller's: sq(3) is 9 + 3 = 12, where the first
        // interpreter's version would give 1009.
        const test::ScriptRun run =
            test::RunScript(&first,
                            "function sq(x) return x * x + offset(x) end\nfunction offset(y) return k end\n"
                            "x = 100 k = 1000 Global.sq = sq\n");
        ASSERT_TRUE(run.parsed);
        EXPECT_EQ(run.errorCount, 0);
    }
    for (int n : {3, 4, 5}) {
        Fizlet later(&app, 0);
        later.InstallWrappers(0);
        const std::string text =
            "function offset(y) return y end\ng = Global.sq r = g(" + std::to_string(n) + ")\n";
        const test::ScriptRun run = test::RunScript(&later, text);
        EXPECT_EQ(run.errorCount, 0) << n;
        FzlRef* r = later.Find("r")->Eval();
        // A missing result becomes -1, which n * n + n cannot equal for 3, 4 or 5.
        EXPECT_EQ(r ? r->Dbl() : -1, n * n + n) << n;
    }
    while (CvxGlobalStore::Count()) CvxGlobalStore::Remove(0);
}

}  // namespace
