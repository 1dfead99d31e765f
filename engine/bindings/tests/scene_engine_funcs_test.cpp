// The "Scene" functions over the engine, the preferences and the tools, run
// through the interpreter on real scenes and checked against the engine's
// own accessors.

#include "engine/bindings/scene_engine_funcs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/bindings/scene_bindings.h"
#include "engine/bindings/tests/script_scene_test.h"
#include "engine/platform/window_dialog.h"
#include "engine/prefs/recent_files.h"
#include "engine/prep/color_map_manager.h"
#include "engine/solver/numerics/reduction_sim.h"
#include "engine/trackers/ann_recorder.h"
#include "engine/viewshift/tests/vs_render_scene.h"
#include "engine/viewshift/view_shift_driver.h"
#include "testsupport/solve_check.h"
#include "testsupport/testsupport.h"

namespace engine_funcs_test {
namespace {

using namespace corvex;

// Puts script calls and direct engine calls side by side and compares what they return and leave
// behind. SceneEngineTest works on a synthetic shot by two routes: Run executes script text, whose
// globals are then read by name, and Call evaluates one function on the Scene object and hands its
// result to the test. The base fixture compares the count of live script objects at teardown, so a
// result from Call goes into an FzlHold unless it is expected to be null. SceneViewShiftTest
// compares the files that two renders write.
constexpr int kPrefANNAgreed = 360;
constexpr int kPrefANNDeclined = 361;
// Part of the message given when no function of the called name takes arguments of those kinds;
// tests search for it in the last message box.
const char* const kNoFunction = "Call, but not a function, or no member functions";

std::string RunError(int line, const std::string& msg) {
    return "Run-time error, line " + std::to_string(line) + ", " + msg + "\n";
}

// True for directories as well as files; whatever makes stat fail counts as absent.
bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

class SceneEngineTest : public test::ScriptSceneTest {
protected:
    // Frames 0 to 29 with 40 points; the base class keeps the true path in truth for the solve
    // test.
    void BuildScene() override { BuildShot(ShotOf(29, 40)); }
    void SetUp() override {
        ScriptSceneTest::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function. Without this check a shot
        // that could not be built would go on to use fz while it is still null.
        if (HasFatalFailure()) return;
        // Borrowed from the interpreter and never released here, so it must be looked up again
        // whenever fz is replaced.
        scene = fz->Find("Scene")->Eval();
        ASSERT_NE(scene, nullptr);
    }
    // Hides the base class's Run, which zeroes fz->errorCount first. Here the count carries over,
    // so a test that runs more text after an expected error has to reset it itself.
    test::ScriptRun Run(const std::string& text) { return test::RunScript(fz, text); }
    // scene.name(args) called directly, the arguments released afterwards.
    FzlRef* Call(const char* name, std::vector<FzlRef*> values) {
        Tab<FzlRef*> args;
        // The list holds one reference to each argument during the call and drops it afterwards,
        // so fresh values from N and S can be written inline without a holder.
        for (FzlRef* v : values) args.Append(v->AddRef());
        FzlRef* r = scene->FunEval(name, args, 4);
        for (int i = 0; i < args.Count(); ++i) args[i]->Release();
        return r;
    }
    FzlRef* N(double d) { return NewFzlDbl(fz, d, 0); }
    FzlRef* S(const std::string& s) { return NewFzlStr(fz, s.c_str(), 0); }
    // A null result becomes text too, so a missing value fails a comparison instead of crashing.
    // The text is copied out, so the caller's temporary FzlHold may end with the statement.
    static std::string Text(FzlRef* v) {
        if (!v) return "<none>";
        RString s;
        v->Str(s);
        return static_cast<const char*>(s);
    }
    static std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

    FzlRef* scene = nullptr;
};

TEST_F(SceneEngineTest, PhaseKindsAndNewPhaseThatCannotMakeOne) {
    // Scripts number the kinds 1 to 52, so 53, an unknown name, -1 and 0 all miss. A miss is not
    // an error: the variable stays empty and no phase is added.
    const test::ScriptRun run =
        Run("n = Scene.NPhaseKind()\n"
            "a = Scene.NewPhase(53)\n"
            "b = Scene.NewPhase(\"no such kind\")\n"
            "c = Scene.NewPhase(-1)\n"
            "d = Scene.NewPhase(0)\n");
    ASSERT_TRUE(run.parsed);
    EXPECT_EQ(run.errorCount, 0) << run.messages.front();
    EXPECT_EQ(Num("n"), 52);
    for (const char* v : {"a", "b", "c", "d"}) EXPECT_TRUE(Empty(v)) << v;
    EXPECT_EQ(app->NPhase(), 0);

    // Every kind the engine makes is found again by its display name (the
    // first kind of that name), and numbers round ties to even.
    RString name;
    app->GetKindName(0, name);
    EXPECT_STREQ(name, "");
    int named = 0;
    for (int k = 1; k < app->NPhaseKind(); ++k) {
        app->GetKindName(k, name);
        if (!static_cast<const char*>(name)[0]) continue;
        ++named;
        FzlHold byNumber(N(k)), byName(S(static_cast<const char*>(name)));
        EXPECT_EQ(ScenePhaseKindOf(*app, byNumber.get()), k);
        const int found = ScenePhaseKindOf(*app, byName.get());
        ASSERT_GE(found, 1) << name;
        // Equal to k when the name is unique, lower when an earlier kind shares it.
        EXPECT_LE(found, k);
        RString again;
        app->GetKindName(found, again);
        EXPECT_STREQ(again, name);
    }
    // Unnamed kinds are skipped above, so without this the loop could pass having compared
    // nothing.
    EXPECT_GT(named, 40);
    // 52.5 is a tie and goes to the even 52; rounding it up would give 53, which is out of range.
    // -0.4 rounds to 0, which is no kind. 1e300 and NaN do not fit an int, so they have to be
    // refused before a conversion.
    struct Case {
        double kind;
        int want;
    } cases[] = {{52.4, 52}, {52.5, 52}, {53, -1}, {-0.4, -1}, {1e300, -1}, {std::nan(""), -1}};
    for (const Case& c : cases) {
        FzlHold v(N(c.kind));
        EXPECT_EQ(ScenePhaseKindOf(*app, v.get()), c.want) << c.kind;
    }
    FzlHold empty(S(""));
    EXPECT_EQ(ScenePhaseKindOf(*app, empty.get()), -1);
}

TEST_F(SceneEngineTest, FolderPreferencesCheckTheirRange) {
    const int n = PrefCount(kPrefFolders);
    // The scripts below use 13 as the last valid number and 14 as the first invalid one.
    ASSERT_EQ(n, 13);
    {
        UndoSuspender quiet(prefs);
        prefs->SetS("/shots/first", kPrefFolders, 0);
        prefs->SetS("/shots/last", kPrefFolders, n - 1);
    }
    // Script numbers are one above the stored index: 13.4 rounds to 13 and reads entry 12, and
    // SetFolderPref(3) writes entry 2.
    const test::ScriptRun run =
        Run("first = Scene.FolderPref(1)\n"
            "last = Scene.FolderPref(13.4)\n"
            "Scene.SetFolderPref(3, \"/renders\")\n");
    ASSERT_TRUE(run.parsed);
    EXPECT_EQ(run.errorCount, 0);
    EXPECT_EQ(Str("first"), "/shots/first");
    EXPECT_EQ(Str("last"), "/shots/last");
    EXPECT_EQ(std::string(PrefListS(kPrefFolders, 2)), "/renders");
    // Out of range: the error at the call's line, no value, nothing stored.
    for (const char* call : {"FolderPref(0)", "FolderPref(14)", "FolderPref(-1)",
                             "SetFolderPref(0, \"/nowhere\")", "SetFolderPref(13.6, \"/nowhere\")"}) {
        SCOPED_TRACE(call);
        // The previous call's error is still counted and would stop this run before it began.
        fz->errorCount = 0;
        // x starts at 1, so finding it empty shows that the failed call's missing value was still
        // assigned. "after" shares the line and stays empty because the run stops before the next
        // statement. 13.6 is out of range because it rounds to 14.
        const test::ScriptRun bad = Run(std::string("x = 1\nx = Scene.") + call + " after = 1");
        EXPECT_EQ(bad.errorCount, 1);
        ASSERT_EQ(bad.messages.size(), 1u);
        EXPECT_EQ(bad.messages[0], RunError(2, "object index out of range"));
        EXPECT_TRUE(Empty("x"));
        EXPECT_TRUE(Empty("after"));
    }
    EXPECT_EQ(PrefCount(kPrefFolders), n);
    for (int i = 0; i < n; ++i) EXPECT_STRNE(PrefListS(kPrefFolders, i), "/nowhere") << i;
}

TEST_F(SceneEngineTest, RecentListsCountFromOneAndClear) {
    struct List {
        const char* get;
        const char* clear;
        void (*push)(const char*);
        int pref;
    } lists[] = {
        {"GetMRUfile", "ClearMRUfile", SetMRU, kPrefRecentScenes},
        {"GetMRUexport", "ClearMRUexport", SetMRUexp, kPrefRecentExports},
        {"GetMRUscript", "ClearMRUscript", SetMRUrun, kPrefRecentRuns},
    };
    for (const List& l : lists) {
        SCOPED_TRACE(l.get);
        l.push("/work/older.txt");
        // The last path pushed becomes number 1. Numbers 0 and 3 lie outside the two entries and
        // read as empty text without an error, unlike FolderPref.
        l.push("/work/newest.txt");
        const std::string call = std::string("Scene.") + l.get;
        const test::ScriptRun run = Run("one = " + call + "(1)\ntwo = " + call + "(2)\nzero = " + call +
                                        "(0)\nthree = " + call + "(3)\n");
        EXPECT_EQ(run.errorCount, 0);
        EXPECT_EQ(Str("one"), "/work/newest.txt");
        EXPECT_EQ(Str("two"), "/work/older.txt");
        EXPECT_EQ(Str("zero"), "");
        EXPECT_EQ(Str("three"), "");
        ASSERT_EQ(PrefCount(l.pref), 2);
        EXPECT_EQ(Run(std::string("Scene.") + l.clear + "()\n").errorCount, 0);
        EXPECT_EQ(PrefCount(l.pref), 0);
    }
}

// The stop reaches out of the loop and the function into the whole run.
TEST_F(SceneEngineTest, ShutdownInALoopInAFunctionEndsTheRun) {
    struct Case {
        const char* flag;
        int flow;
    } cases[] = {{"0", kFlowShutdown}, {"1", kFlowShutdownNonzero}, {"0.4", kFlowShutdown}};
    for (const Case& c : cases) {
        // A fresh interpreter for each flag, so globals set by the previous case cannot satisfy
        // the checks. Deleting the old one also ends the borrowed scene pointer, hence the new
        // lookup.
        delete fz;
        fz = new Fizlet(app, 1);
        fz->InstallWrappers(0);
        scene = fz->Find("Scene")->Eval();
        // On pass 1 both seen and after become 1. On pass 2 seen becomes 2 and the shutdown comes
        // before after is set, so after stays 1 and nothing later is assigned. The flag 0.4 counts
        // as 0.
        const test::ScriptRun run = Run(std::string("function f()\n"
                                                    "  for (i = 1; i <= 5; i++)\n"
                                                    "    seen = i\n"
                                                    "    if (i == 2) Scene.Shutdown(") +
                                        c.flag +
                                        ") end\n"
                                        "    after = i\n"
                                        "  end\n"
                                        "  tail = 1\n"
                                        "  return 7\n"
                                        "end\n"
                                        "r = f()\n"
                                        "later = 1\n");
        ASSERT_TRUE(run.parsed);
        EXPECT_EQ(run.errorCount, 0);
        EXPECT_EQ(run.flow, c.flow) << c.flag;
        EXPECT_EQ(Num("seen"), 2);
        EXPECT_EQ(Num("after"), 1);
        for (const char* v : {"tail", "r", "later"}) EXPECT_TRUE(Empty(v)) << v << " " << c.flag;
    }
}

// A cancel left over from an earlier solve and another phase request do not
// stop the script's solve, which lands on the truth.
TEST_F(SceneEngineTest, SolveRunsTheWholeSceneSolve) {
    shotkit::SolveCheck before;
    EXPECT_EQ(shotkit::CheckCameraSolve(*app, truth, 0, before), 0);
    // Stale state that Solve has to replace: phaseRerun must end at 2 and solvePhase at -1.
    app->solveCancel = 1;
    app->phaseRerun = 0;
    app->solvePhase = 4;
    const test::ScriptRun run = Run("r = Scene.Solve()\n");
    EXPECT_EQ(run.errorCount, 0);
    EXPECT_TRUE(Empty("r"));
    EXPECT_EQ(app->phaseRerun, 2);
    EXPECT_EQ(app->solvePhase, -1);
    EXPECT_EQ(app->solveHeld, 1);
    shotkit::SolveCheck check;
    ASSERT_EQ(shotkit::CheckCameraSolve(*app, truth, 0, check), 1);
    EXPECT_EQ(check.missing, 0);
    // The bound scales with the scene: a size of 100 allows an error of 0.1.
    EXPECT_LT(check.maxCentre, 1e-3 * check.sceneSize);
    EXPECT_LT(check.maxAngleDeg, 0.05);
}

TEST_F(SceneEngineTest, FrameSelectionAndWindowCalls) {
    // Requests beyond the shot are clamped to its ends, and halves go to the even frame: 12.5 to
    // 12, 13.5 to 14.
    const int end = app->GetShotEnd(app->activeShot);
    struct Case {
        double asked;
        int frame;
    } cases[] = {{5000, end}, {-3, 0}, {12.5, 12}, {13.5, 14}};
    for (const Case& c : cases) {
        FzlHold r(Call("SetFrame", {N(c.asked)}));
        EXPECT_EQ(r.get(), nullptr);
        EXPECT_EQ(app->curFrame, c.frame) << c.asked;
    }

    const Pint o = app->activeObj;
    ASSERT_GE(app->NTracker(o), 5);
    std::vector<TkInt> picked = {app->Tracker(o, 1), app->Tracker(o, 3)};
    app->ClearSelection();
    for (TkInt t : picked) app->SetSelected(t, 1);
    const int requests = app->flashRequests;
    app->flashTrackers.Append(app->Tracker(o, 0));  // a stale entry goes
    FzlHold flashed(Call("FlashSelection", {}));
    // Two entries, not three: the list is rebuilt from the selection rather than added to.
    ASSERT_EQ(app->flashTrackers.Count(), 2);
    EXPECT_EQ(app->flashTrackers[0], picked[0]);
    EXPECT_EQ(app->flashTrackers[1], picked[1]);
    EXPECT_EQ(app->flashRequests, requests + 1);
    FzlHold cleared(Call("ClearSelection", {}));
    EXPECT_EQ(app->NSelected(), 0);

    const int beeps = windows.beeps;
    FzlHold beep(Call("Beep", {N(1), S("x")}));
    EXPECT_EQ(windows.beeps, beeps + 1);
    windows.posted.clear();
    FzlHold scan(Call("FindNewScripts", {}));
    ASSERT_EQ(windows.posted.size(), 1u);
    EXPECT_EQ(windows.posted[0].message, 273u);
    EXPECT_EQ(windows.posted[0].p1, 40149u);
    FzlHold redraw(Call("Redraw", {})), bar(Call("ResetTimeBar", {})),
        scroll(Call("ScrollSolverViewToEnd", {}));
    EXPECT_EQ(redraw.get(), nullptr);
}

TEST_F(SceneEngineTest, ColourMapsGoThroughFloats) {
    // The manager is global to the process and may already exist from another test.
    if (!colormap_manager) InitColorMapManager();
    test::TempDir dir;
    // A 2-point grid is exact for this linear map: each channel inverted.
    std::string cube = "LUT_3D_SIZE 2\n";
    // Red varies fastest and blue slowest, the order a .cube file requires. The first row, for
    // black, is 1 1 1 and the last, for white, is 0 0 0.
    for (int b = 0; b < 2; b++)
        for (int g = 0; g < 2; g++)
            for (int r = 0; r < 2; r++)
                cube +=
                    std::to_string(1 - r) + " " + std::to_string(1 - g) + " " + std::to_string(1 - b) + "\n";
    const std::string path = dir.file("invert.cube");
    test::WriteFile(path, cube);
    auto mapped = [&](const std::string& map) {
        FzlHold v(Call("mapColor", {NewFzlVector(fz, Vector(0.1, 0.25, 0.7), 0), S(map)}));
        double c[3] = {-1, -1, -1};
        EXPECT_TRUE(v && v->Kind() == kFzlVector);
        if (v) v->Components(c);
        return std::vector<double>(c, c + 3);
    };
    // No such map: the input at float precision.
    EXPECT_EQ(mapped(path), (std::vector<double>{float(0.1), float(0.25), float(0.7)}));
    FzlHold loaded(Call("LoadColorMap", {S(path)}));
    EXPECT_EQ(loaded.get(), nullptr);
    const std::vector<double> inv = mapped(path);
    EXPECT_NEAR(inv[0], 0.9, 1e-6);
    EXPECT_NEAR(inv[1], 0.75, 1e-6);
    EXPECT_NEAR(inv[2], 0.3, 1e-6);
    // Arguments of the wrong kinds name no function.
    const int errors = fz->errorCount;
    EXPECT_EQ(Call("mapColor", {S("0.1"), S(path)}), nullptr);
    EXPECT_EQ(fz->errorCount, errors + 1);
    EXPECT_NE(windows.boxTexts.back().find(kNoFunction), std::string::npos);
}

TEST_F(SceneEngineTest, ToolCallsAnswerAsTheEngineDoes) {
    test::TempDir dir;
    // The upload never starts without the user's consent, whatever the folder.
    SetPrefI(kPrefANNAgreed, 0);
    EXPECT_EQ(Text(FzlHold(Call("StartANNUpload", {S(dir.path())})).get()), "0");
    EXPECT_EQ(ANNUploadRunning(), 0);
    SetPrefI(kPrefANNAgreed, 1);
    SetPrefI(kPrefANNDeclined, 1);
    EXPECT_EQ(Text(FzlHold(Call("StartANNUpload", {S(dir.path())})).get()), "0");
    SetPrefI(kPrefANNDeclined, 0);
    // Consent is now given and not declined, so the missing folder is the reason left to refuse.
    EXPECT_EQ(Text(FzlHold(Call("StartANNUpload", {S(dir.path() + "/missing")})).get()), "0");
    EXPECT_EQ(ANNUploadRunning(), 0);
    SetPrefI(kPrefANNAgreed, 0);

    // Nothing was tracked by hand: nothing is recorded and the folder comes back.
    const std::string folder = dir.path() + "/ann";
    EXPECT_EQ(Text(FzlHold(Call("SaveANN", {S(folder)})).get()), folder);
    EXPECT_EQ(Text(FzlHold(Call("ExplodeANN", {S(dir.path() + "/none.ann")})).get()),
              std::to_string(ANNExplode((dir.path() + "/none.ann").c_str())));

    RString want;
    // The script's 0.4 and -0.2 both round to 0, so its text must match this run with four zeros.
    BundleSimulation(0, 0, 0, 0, want);
    EXPECT_EQ(Text(FzlHold(Call("BunSim", {N(0), N(0.4), N(-0.2), N(0)})).get()),
              static_cast<const char*>(want));
    EXPECT_EQ(Text(FzlHold(Call("TidyUpScripts", {N(2)})).get()), "0");
    EXPECT_EQ(Text(FzlHold(Call("IsScriptIgnored", {S("x.fzl")})).get()), "1");
    std::atomic<int> cancel{0};
    std::atomic<double> percent{0};
    EXPECT_EQ(Text(FzlHold(Call("txComputeTextures", {})).get()),
              std::to_string(app->ComputeTextures(-1, &cancel, &percent)));
    // The tracker runs ignore their arguments.
    const std::string none = Text(FzlHold(Call("RunTrackersFwd", {})).get());
    EXPECT_EQ(Text(FzlHold(Call("RunTrackersFwd", {N(1), S("a"), N(3)})).get()), none);
    EXPECT_EQ(Text(FzlHold(Call("RunTrackersBwd", {N(1)})).get()),
              Text(FzlHold(Call("RunTrackersBwd", {})).get()));
    const int errors = fz->errorCount;
    EXPECT_EQ(Call("ViewShift", {S("a"), N(1), S("c")}), nullptr);
    // A string holding a number is not converted to fit: FolderPref(1) exists, FolderPref("1")
    // finds no function.
    EXPECT_EQ(Call("FolderPref", {S("1")}), nullptr);
    EXPECT_EQ(fz->errorCount, errors + 2);
    EXPECT_NE(windows.boxTexts.back().find(kNoFunction), std::string::npos);
}

// "ViewShift" from a script writes what the driver writes from C++.
class SceneViewShiftTest : public vstest::RenderSceneTest {
protected:
    void SetUp() override {
        RenderSceneTest::SetUp();
        // With x up to 47, y up to 31 and f up to 19 the channels peak at 207, 186 and 190. No
        // byte wraps, so different positions and frames keep different colours.
        UseFrames(20, 48, 32, [](int f, int x, int y, unsigned char rgb[3]) {
            rgb[0] = (unsigned char)(4 * x + f);
            rgb[1] = (unsigned char)(6 * y);
            rgb[2] = (unsigned char)(10 * f);
        });
        Quad(-3, -3, 51, 35, 10);
    }
    test::TestWindows windows;
};

TEST_F(SceneViewShiftTest, ScriptRunWritesTheDriversFrames) {
    ViewShiftArgs a = Args(cam);
    // Frames 10 to 14 inclusive make five images, numbered from the 0001 in the output name.
    a.viewFrames[0] = 10;
    a.viewFrames[1] = 14;
    a.interp = 1;
    RString settings;
    a.Encode(settings);
    // The settings are pasted into a quoted script string below, which a quote mark would end
    // early.
    ASSERT_EQ(std::string(static_cast<const char*>(settings)).find('"'), std::string::npos);
    std::filesystem::create_directories(dir.path() + "/script");
    std::filesystem::create_directories(dir.path() + "/direct");
    {
        ViewShiftDriver d(app, a, (dir.path() + "/direct/out0001.bmp").c_str(), "");
        ASSERT_EQ(d.RunUI(LiveWindow()), 1);
    }
    const int live = FzlRef_count;
    {
        Fizlet fz(app, 1);
        fz.InstallWrappers(0);
        const test::ScriptRun run =
            test::RunScript(&fz, std::string("r = Scene.ViewShift(\"") + static_cast<const char*>(settings) +
                                     "\", \"" + dir.path() + "/script/out0001.bmp\", \"\")\n");
        ASSERT_TRUE(run.parsed);
        EXPECT_EQ(run.errorCount, 0);
        EXPECT_TRUE(run.messages.empty()) << run.messages.front();
        // Borrowed from the variable r, which the next script assigns again, so it is read before
        // that run.
        FzlRef* r = fz.Find("r")->Eval();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->Dbl(), 1);
        // A writer the extension does not name fails the run, which says so.
        const test::ScriptRun bad =
            test::RunScript(&fz, std::string("r = Scene.ViewShift(\"") + static_cast<const char*>(settings) +
                                     "\", \"" + dir.path() + "/script/out.xyz\", \"\")\n");
        // The failure comes back as the value 0 together with a message.
        EXPECT_EQ(fz.Find("r")->Eval()->Dbl(), 0);
        EXPECT_FALSE(bad.messages.empty());
    }
    EXPECT_EQ(FzlRef_count, live);
    for (int i = 1; i <= 5; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "/out%04d.bmp", i);
        const std::string s = test::ReadFile(dir.path() + "/script" + name);
        // Two empty reads would compare equal, so the script's file must have content before the
        // byte comparison means anything.
        EXPECT_FALSE(s.empty()) << i;
        EXPECT_EQ(s, test::ReadFile(dir.path() + "/direct" + name)) << i;
    }
    EXPECT_FALSE(Exists(dir.path() + "/script/out0006.bmp"));
    EXPECT_FALSE(Exists(dir.path() + "/script/out.xyz"));
}

}  // namespace
}  // namespace engine_funcs_test
