// The phase bindings on real scenes: a graph built and run by script against
// the same graph built with the engine's own calls, and the graph flags,
// inputs, parameter names, signs and key state read back through them.

#include "engine/bindings/phase_bindings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/bindings/tests/binding_fixture.h"
#include "engine/phases/phase.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/handles.h"
#include "engine/scene/key_accessor.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"
#include "testsupport/script_runner.h"
#include "testsupport/test_windows.h"

namespace phase_bindings_test {
namespace {

using namespace corvex;

// Phase kind numbers handed to NewPhase. The scripts below spell the same kinds as the literals 4
// and 47, so a change here must be made in the script texts too.
constexpr int kRange = 4, kAnimPath = 47;
// Compared whole, through RunError, with what the interpreter reports for a method name it does
// not find, so the wording must match exactly.
const char* const kNoFunction = "Call, but not a function, or no member functions";

// A 60-frame shot whose camera has a solved path, the same in every scene
// made here.
CvxI* MakeScene(Pint& cam) {
    // The caller owns the returned scene: the fixture deletes it in TearDown, and the first test
    // holds its second one in a unique_ptr.
    CvxI* app = new CvxI(1);
    cam = app->NewScene();
    app->SetShotStart(app->activeShot, 0);
    app->SetShotEnd(app->activeShot, 59);
    // Each frame of the shot gets its own key. Frame 20, for example, has x = 20 * 0.1 = 2.0 and y
    // = 0.02 * sin(6.0), the numbers the first test checks by hand.
    for (int f = 0; f < 60; f++) {
        HexKey k{};
        k.v[0] = f * 0.1;
        k.v[1] = 0.02 * std::sin(f * 0.3);
        k.v[2] = 2;
        k.v[3] = 0.01 * f;
        k.v[4] = 0.2;
        k.v[5] = -0.003 * f;
        k.flag = 2;
        app->SetObjHex(cam, f, k, 0);
    }
    return app;
}

// Gives each test a new scene and an interpreter bound to it, plus helpers that run a script and
// read its global variables afterwards. Phase indices count from 0 in the engine calls and from 1
// in the scripts, so Phase[1] is engine phase 0.
class PhaseBindingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPrefs(0);
        app = MakeScene(cam);
        // Counted before the interpreter exists, so that whatever it and its wrappers create must
        // be gone again once it is deleted.
        liveBefore = FzlRef_count;
        fz = new Fizlet(app, 1);
        fz->InstallWrappers(0);
    }
    void TearDown() override {
        // The order matters: the interpreter goes first, since the count is only meaningful
        // without it and it was built on the scene, which goes last.
        delete fz;
        EXPECT_EQ(FzlRef_count, liveBefore) << "script objects left alive";
        delete app;
    }
    test::ScriptRun Run(const std::string& text) { return test::RunScript(fz, text); }
    double Num(const char* name) { return test::GlobalNumber(fz, name); }
    std::string Str(const char* name) { return test::GlobalText(fz, name); }
    // True when the script variable holds null. Find's result is used directly, so the name must
    // be one the script has assigned.
    bool Empty(const char* name) { return fz->Find(name)->Eval() == nullptr; }
    static std::string RunError(int line, const std::string& msg) {
        return "Run-time error, line " + std::to_string(line) + ", " + msg + "\n";
    }

    // Declared first, so it is constructed before the other members and outlives SetUp, the test
    // body and TearDown.
    test::TestWindows windows;
    CvxI* app = nullptr;
    Pint cam = 0;
    Fizlet* fz = nullptr;
    int liveBefore = 0;
};

// Builds in C++ what the script of the first test builds: a frame range
// phase feeding an Animate Path phase that offsets the solved path, with the
// Y offset keyed in axis mode 1 (where the script's Y is the engine's -Z).
void BuildGraphInCpp(CvxI& app, Pint cam) {
    // Created in the same order as in the script, so that the range phase is index 0 and the path
    // phase index 1 in both scenes and they can be compared index by index.
    const int range = app.NewPhase(kRange);
    const int anim = app.NewPhase(kAnimPath);
    {
        // GetPhase hands back an object the caller must free. Freeing it leaves the phase in the
        // scene, with the parameters set through it.
        std::unique_ptr<Phase> r(app.GetPhase(range));
        r->SetMainObj(cam);
        r->SetParI(0, 10);
        // The script writes 50.4 for the same parameter, so the later comparison also checks that
        // the binding brings a fraction to the whole number 50.
        r->SetParI(1, 50);
    }
    // Input slot 0 here is input 1 in the script. The connection is made by the source phase's ID,
    // not by its index.
    app.SetPhaseInputID(anim, 0, app.GetPhaseID(range));
    std::unique_ptr<Phase> a(app.GetPhase(anim));
    a->SetMainObj(cam);
    a->SetParI(15, 1);  // offsets
    a->SetParA(1, 20, 0.75);
    // The script writes 3 and 1 to ypos at frames 20 and 40. Parameter 2 has sign -1 in this axis
    // mode, so the engine has to hold -3 and -1.
    a->SetParA(2, 20, -3.0);
    a->SetParA(2, 40, -1.0);
    a->SetParA(0, 0, 1.0);
    app.SetRootPhase(anim);
}

TEST_F(PhaseBindingTest, ScriptGraphMatchesTheSameGraphBuiltInCpp) {
    // Setting "frame" picks the frame at which the animated attributes are read and written, so
    // each "frame =" line must come before the accesses it is meant for.
    const test::ScriptRun run =
        Run("axisMode = 1\n"
            "r = Scene.NewPhase(4)\n"
            "a = Scene.NewPhase(47)\n"
            "r.mainObj = Cam[1]\n"
            "first = r.ParamName(1)\n"
            "r.start = 10\n"
            "r.stop = 50.4\n"
            "a.SetInput(1, r)\n"
            "a.mainObj = Cam[1]\n"
            "a.offset = 1\n"
            "frame = 20\n"
            "a.xpos = 0.75\n"
            "a.ypos = 3\n"
            "k20 = a.yposIsKeyed\n"
            "frame = 40\n"
            "k40 = a.yposIsKeyed\n"
            "a.ypos = 1\n"
            "sign = a.ParamSign(3)\n"
            "name = a.ParamName(3)\n"
            "read40 = a.ypos\n"
            "a.isRoot = 1\n"
            "Scene.Solve()\n"
            "run = a.hasBeenRun\n"
            "inp = a.Input(1)\n"
            "input = inp.kind\n");
    // Stops here on a parse error, because the globals read below would not have been assigned.
    ASSERT_TRUE(run.parsed) << (run.messages.empty() ? "" : run.messages.front());
    ASSERT_EQ(run.errorCount, 0) << (run.messages.empty() ? "" : run.messages.front());
    EXPECT_EQ(Num("k20"), 1);
    // Read after moving to frame 40 but before ypos is written there. The key at 20 must not make
    // frame 40 count as keyed.
    EXPECT_EQ(Num("k40"), 0);
    EXPECT_EQ(Num("sign"), -1);
    EXPECT_EQ(Str("name"), "ypos");
    // The sign is applied on reading as well as on writing: 1 is stored as -1 and comes back as 1.
    EXPECT_EQ(Num("read40"), 1);
    EXPECT_EQ(Num("input"), kRange);
    EXPECT_EQ(Str("first"), "start");

    Pint cam2 = 0;
    std::unique_ptr<CvxI> other(MakeScene(cam2));
    BuildGraphInCpp(*other, cam2);
    // These two settings and the SolveScene call stand against the script's Scene.Solve(), and
    // must be made before the scene is run.
    other->phaseRerun = 2;
    other->solvePhase = -1;
    other->SolveScene();

    ASSERT_EQ(app->NPhase(), 2);
    // The script made its second phase the root, which is index 1 to the engine.
    ASSERT_EQ(app->GetRootPhase(), 1);
    EXPECT_EQ(other->GetRootPhase(), 1);
    EXPECT_EQ(Num("run"), other->HasPhaseBeenRun(1));
    for (int p = 0; p < 2; ++p) {
        std::unique_ptr<Phase> mine(app->GetPhase(p)), theirs(other->GetPhase(p));
        ASSERT_EQ(mine->NPar(), theirs->NPar());
        // Rules out a hollow match: without it the next check would also pass if neither phase had
        // a main object.
        EXPECT_EQ(app->GetObjID(mine->MainObj()) != 0, true);
        EXPECT_EQ(mine->MainObj(), theirs->MainObj());
        for (int i = 0; i < mine->NPar(); ++i) {
            // Animated parameters are sampled every fifth frame, which takes in the keyed frames
            // 20 and 40. The others have a single integer value.
            if (mine->IsAnimPar(i)) {
                for (int f = 0; f < 60; f += 5)
                    EXPECT_EQ(mine->GetParA(i, f), theirs->GetParA(i, f)) << p << " " << i << " " << f;
                // Equal values do not prove equal keys, so the key at frame 40 is compared as
                // well.
                EXPECT_EQ(mine->IsKeyParA(i, 40), theirs->IsKeyParA(i, 40)) << p << " " << i;
            } else {
                EXPECT_EQ(mine->GetParI(i), theirs->GetParI(i)) << p << " " << i;
            }
        }
    }
    // What the graph gives (the root's view of the camera's solved path,
    // the offsets applied over the frame range) and what the run left in
    // the scene agree frame by frame; the script's Y is the engine's -Y
    // parameter in axis mode 1.
    std::unique_ptr<Phase> root(app->GetPhase(1)), root2(other->GetPhase(1));
    HexKey at20{};
    ASSERT_EQ(root->GetObjHex(cam, 20, at20, 0), 2);
    // The path gives 20 * 0.1 = 2.0 at frame 20 and the xpos key adds 0.75, so 2.75 is expected.
    // This ties the result to known numbers, where the loop below only shows that the two scenes
    // agree.
    EXPECT_NEAR(at20.v[0], 2.0 + 0.75, 1e-12);
    EXPECT_NEAR(at20.v[1], 0.02 * std::sin(6.0) - 3.0, 1e-12);
    for (int f = 0; f < 60; f++) {
        HexKey mine{}, theirs{}, mineScene{}, theirScene{};
        // The keys start zeroed, so a frame for which nothing is filled in still compares equal.
        // Exact equality is asked for because both scenes should do the same arithmetic on the
        // same input.
        EXPECT_EQ(root->GetObjHex(cam, f, mine, 0), root2->GetObjHex(cam2, f, theirs, 0)) << f;
        EXPECT_EQ(app->GetObjHex(cam, f, mineScene, 0), other->GetObjHex(cam2, f, theirScene, 0)) << f;
        for (int c = 0; c < 6; c++) {
            EXPECT_EQ(mine.v[c], theirs.v[c]) << f << " " << c;
            EXPECT_EQ(mineScene.v[c], theirScene.v[c]) << f << " " << c;
        }
    }
}

TEST_F(PhaseBindingTest, GraphFlagsAndRunState) {
    // In the script the path phase is Phase[1] and the range phase Phase[2].
    const int a = app->NewPhase(kAnimPath), b = app->NewPhase(kRange);
    // The root is the other phase, so the script's "b.isRoot = 0" clears a flag that b does not
    // have and must leave this root alone.
    app->SetRootPhase(a);
    // Marked as run from here, so that the script can show that writing 1 keeps the mark and
    // writing 0 removes it.
    app->SetPhaseHasBeenRun(b, 1);
    const test::ScriptRun run =
        Run("b = Phase[2]\n"
            "b.isRoot = 0\n"
            "rootAfter = Phase[1].isRoot\n"
            "rootHandle = Scene.rootPhase\n"
            "rootKind = rootHandle.kind\n"
            "b.hasBeenRun = 1\n"
            "still = b.hasBeenRun\n"
            "b.hasBeenRun = 0\n"
            "cleared = b.hasBeenRun\n"
            "b.isSel = 1\n"
            "Phase[1].isSelected = 1\n"
            "Phase[1].isSel = 1\n"
            "bSel = b.isSel\n"
            "b.isSelected = 1\n"
            "b.mainObj = 3\n"
            "noMain = b.mainObj\n"
            "blank0 = b.ParamName(0)\n"
            "blank99 = b.ParamName(99)\n"
            "signs = b.ParamSign(0) + b.ParamSign(99)\n"
            "np = b.NParam()\n"
            "byName = Phase[Phase[1].nm].kind\n"
            "Phase[2].nm = \"Range\"\n"
            "missing = Phase[\"nothing\"]\n"
            "c = b.Clone()\n"
            "n = b.NInput()\n"
            "p = Phase[4]");
    ASSERT_TRUE(run.parsed) << (run.messages.empty() ? "" : run.messages.front());
    EXPECT_EQ(run.errorCount, 1);
    ASSERT_EQ(run.messages.size(), 1u);
    // The clone makes three phases, so Phase[4] is out of range. It is the script's last line,
    // which lets everything before it run first.
    EXPECT_EQ(run.messages[0], RunError(26, "phase index out of range"));
    EXPECT_EQ(app->GetRootPhase(), a);
    EXPECT_EQ(Num("rootAfter"), 1);
    EXPECT_EQ(Num("rootKind"), kAnimPath);
    EXPECT_EQ(Num("still"), 1);
    EXPECT_EQ(Num("cleared"), 0);
    EXPECT_EQ(app->HasPhaseBeenRun(b), 0);
    // Writing isSel selects one phase and drops the rest, so selecting Phase[1] that way has
    // deselected b. Writing isSelected adds to the selection, which is why both phases are
    // selected at the end.
    EXPECT_EQ(Num("bSel"), 0);
    EXPECT_EQ(app->IsPhaseSel(a), 1);
    EXPECT_EQ(app->IsPhaseSel(b), 1);
    // The number 3 is not an object. Assigning it reports no error and leaves the phase with no
    // main object: -1 in the engine, null in the script.
    EXPECT_TRUE(Empty("noMain"));
    std::unique_ptr<Phase> pb(app->GetPhase(b));
    EXPECT_EQ(pb->MainObj(), -1);
    // Parameters count from 1 in the script, so 0 and 99 name none. They give an empty text and a
    // sign of 0 without an error.
    EXPECT_EQ(Str("blank0"), "");
    EXPECT_EQ(Str("blank99"), "");
    EXPECT_EQ(Num("signs"), 0);
    EXPECT_EQ(Num("np"), pb->NPar());
    EXPECT_EQ(Num("byName"), kAnimPath);
    // A name no phase has gives null quietly, unlike a number out of range, which is an error.
    EXPECT_TRUE(Empty("missing"));
    ASSERT_EQ(app->NPhase(), 3);
    EXPECT_EQ(app->GetPhaseKind(2), kRange);
    // The clone needs an ID of its own, since inputs are connected by phase ID.
    EXPECT_NE(app->GetPhaseID(2), app->GetPhaseID(b));
    RString name;
    app->GetPhaseName(b, name);
    EXPECT_STREQ(name, "Range");
}

TEST_F(PhaseBindingTest, InputsConnectDisconnectAndDelete) {
    const int a = app->NewPhase(kAnimPath), r = app->NewPhase(kRange);
    // Only the unknown method on the last line may report an error. The number 7 as an input, the
    // slot 1000000 and the deletion of input 5 must all pass quietly.
    const test::ScriptRun run =
        Run("a = Phase[1]\n"
            "a.SetInput(1, Phase[2])\n"
            "inp = a.Input(1)\n"
            "first = inp.kind\n"
            "a.SetInput(1, 7)\n"
            "gone = a.Input(1)\n"
            "a.SetInput(1000000, Phase[2])\n"
            "count = a.NInput()\n"
            "a.DeleteInput(5)\n"
            "a.DeleteInput(1)\n"
            "after = a.NInput()\n"
            "a.NoSuchMethod()");
    ASSERT_TRUE(run.parsed) << (run.messages.empty() ? "" : run.messages.front());
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_EQ(run.messages[0], RunError(12, kNoFunction));
    EXPECT_EQ(Num("first"), kRange);
    // Giving SetInput something that is not a phase disconnects the slot but keeps it, so the
    // count below is still 1.
    EXPECT_TRUE(Empty("gone"));
    // Still 1 after the write to slot 1000000, so a far slot does not make the input list grow.
    EXPECT_EQ(Num("count"), 1);
    EXPECT_EQ(Num("after"), 0);
    EXPECT_EQ(app->NPhaseInput(a), 0);
    (void)r;
}

TEST_F(PhaseBindingTest, KeyStateAndTableNames) {
    const int a = app->NewPhase(kAnimPath);
    const int r = app->NewPhase(kRange);
    // The key made by writing xpos at frame 30 is removed through xposIsKeyed = 0. The one at
    // frame 35 is made by xposIsKeyed = 1, with no value written.
    const test::ScriptRun run =
        Run("a = Phase[1]\n"
            "frame = 30\n"
            "a.xpos = 2\n"
            "t = a.xposKeyType\n"
            "a.xposKeyType = 1\n"
            "a.xposIsKeyed = 0\n"
            "afterDelete = a.xposIsKeyed\n"
            "noKeyType = a.xposKeyType\n"
            "frame = 35\n"
            "a.xposIsKeyed = 1\n"
            "r = Phase[2]\n"
            "plain = r.Param0IsKeyed\n"
            "kind = r.kind\n"
            "kindName = r.kindName\n"
            "raw = r.rawKindName\n"
            "r.uniqueID = 5");
    ASSERT_TRUE(run.parsed) << (run.messages.empty() ? "" : run.messages.front());
    // Looks at the xpos channel, parameter 1, directly in the engine, so the key state is not
    // judged by the bindings alone.
    KeyAccessor k(1, app, kClassPhase, a, kPhaseParamBase + 1);
    EXPECT_EQ(Num("afterDelete"), 0);
    // With the key gone there is no type to report, and -1 stands for that.
    EXPECT_EQ(Num("noKeyType"), -1);
    // KeyIdx is negative for a frame without a key, so this pair says that 35 is keyed and 30 no
    // longer is.
    EXPECT_GE(k.KeyIdx(35), 0);
    EXPECT_LT(k.KeyIdx(30), 0);
    EXPECT_EQ(Num("kind"), kRange);
    RString kn, raw;
    app->GetPhaseKindName(r, kn);
    app->GetKindName(kRange, raw);
    EXPECT_EQ(Str("kindName"), static_cast<const char*>(kn));
    EXPECT_EQ(Str("raw"), static_cast<const char*>(raw));
    // A parameter that is not animated has no key-state names: the table
    // does not know them either.
    EXPECT_TRUE(Empty("plain"));
    EXPECT_GE(run.errorCount, 1);
}

}  // namespace
}  // namespace phase_bindings_test

namespace phase_bindings_test {
namespace {

using namespace corvex;
using corvex::test::BindingSceneTest;
using corvex::test::TestObjThing;
using corvex::test::TestTrkThing;

class PhaseTrackerSelectionTest : public BindingSceneTest {
protected:
    // Calls a method as the interpreter would. The table holds one reference for each argument and
    // drops it after the call, so the caller's own references stay valid. The result's reference
    // passes to the caller, which may get null.
    FzlRef* Call(FzlRef* on, const char* name, std::vector<FzlRef*> values) {
        Tab<FzlRef*> args;
        for (FzlRef* v : values) args.Append(v->AddRef());
        FzlRef* r = on->FunEval(name, args, 4);
        for (int i = 0; i < args.Count(); ++i) args[i]->Release();
        return r;
    }
    // Takes over the reference it is given and drops it on return. Null or a value of another kind
    // gives NaN, which equals nothing, so the comparison in the test fails instead of crashing.
    double Number(FzlRef* v) {
        FzlHold h(v);
        return v && v->Kind() == kFzlNumber ? v->Dbl() : std::nan("");
    }
};

TEST_F(PhaseTrackerSelectionTest, TrackersJoinAndLeaveThePhasesSelection) {
    const TkInt other = app->NewTracker(cam);
    const int p = app->NewPhase(5);  // stored tracker selection
    FzlHold phase(new CvxPhaseThing(fz, 1, p));
    FzlHold t1(new TestTrkThing(fz, 1, trk)), t2(new TestTrkThing(fz, 1, other));
    EXPECT_EQ(Number(Call(phase.get(), "TkNSelected", {})), 0);
    // The second tracker is selected first, so the order of selecting differs from the order in
    // which the trackers are named.
    FzlHold on(Call(phase.get(), "TkSetSelected", {t2.get(), Num(1)}));
    FzlHold on1(Call(phase.get(), "TkSetSelected", {t1.get(), Num(1)}));
    EXPECT_EQ(Number(Call(phase.get(), "TkNSelected", {})), 2);
    EXPECT_EQ(Number(Call(phase.get(), "TkIsSelected", {t1.get()})), 1);
    std::unique_ptr<Phase> ph(app->GetPhase(p));
    EXPECT_EQ(ph->GetParIsSelected(other), 1);
    // The n-th of the selection, in the phase's own (unique-id) order.
    for (int n = 1; n <= 2; ++n) {
        FzlHold nth(Call(phase.get(), "TkNthSelected", {Num(n)}));
        auto* b = dynamic_cast<CvxBindingThing*>(nth.get());
        ASSERT_NE(b, nullptr) << n;
        EXPECT_STREQ(b->ClassName(), "CvxTrk");
        // The script's n counts from 1 and GetParSelected from 0, so n = 1 must give the tracker
        // at position 0.
        EXPECT_EQ(b->idx[0], ph->GetParSelected(n - 1));
    }
    // With two trackers selected, 0 and 3 are the nearest values outside the range, and both give
    // null.
    EXPECT_EQ(Call(phase.get(), "TkNthSelected", {Num(0)}), nullptr);
    EXPECT_EQ(Call(phase.get(), "TkNthSelected", {Num(3)}), nullptr);
    FzlHold off(Call(phase.get(), "TkSetSelected", {t1.get(), Num(0)}));
    EXPECT_EQ(Number(Call(phase.get(), "TkIsSelected", {t1.get()})), 0);
    EXPECT_EQ(ph->GetParNSelected(), 1);
    // A value that is not a tracker binding names no method.
    const int errors = fz->errorCount;
    EXPECT_EQ(Call(phase.get(), "TkIsSelected", {Num(1)}), nullptr);
    EXPECT_EQ(fz->errorCount, errors + 1);
    FzlHold clear(Call(phase.get(), "TkClearSelection", {}));
    EXPECT_EQ(ph->GetParNSelected(), 0);
}

// A binding outlives its tracker or object: one that is gone joined the
// phase's tracker selection as an entry that names no tracker (counted by
// "TkNSelected", so a phase wanting two trackers took it for one), and as
// the main object it dropped the phase's main object. Both are refused with
// the range error and the phase keeps what it had.
TEST_F(PhaseTrackerSelectionTest, TrackersAndObjectsThatAreGoneAreRefused) {
    const int p = app->NewPhase(5);  // stored tracker selection
    FzlHold phase(new CvxPhaseThing(fz, 1, p));
    FzlHold t1(new TestTrkThing(fz, 1, trk));
    FzlHold on(Call(phase.get(), "TkSetSelected", {t1.get(), Num(1)}));
    FzlHold main(new TestObjThing(fz, 1, obj1));
    // Sets a valid main object first, so that the refused assignment below has something it could
    // have destroyed.
    ASSERT_EQ(phase->SetAttr("mainObj", main.get(), nullptr), 1);
    // Three past the number of trackers, an index at which the scene has none.
    FzlHold goneTrk(new TestTrkThing(fz, 1, app->TNTracker() + 3));
    FzlHold goneObj(new TestObjThing(fz, 1, app->NObj() + 3));
    fz->errorCount = 0;
    EXPECT_EQ(Call(phase.get(), "TkSetSelected", {goneTrk.get(), Num(1)}), nullptr);
    EXPECT_EQ(fz->errorCount, 1) << "object index out of range";
    EXPECT_EQ(Number(Call(phase.get(), "TkNSelected", {})), 1);
    EXPECT_EQ(Number(Call(phase.get(), "TkIsSelected", {goneTrk.get()})), 0);
    fz->errorCount = 0;
    // SetAttr returns 0 for a refused assignment and 1 for one it has made, as above.
    EXPECT_EQ(phase->SetAttr("mainObj", goneObj.get(), nullptr), 0);
    EXPECT_EQ(fz->errorCount, 1) << "object index out of range";
    std::unique_ptr<Phase> ph(app->GetPhase(p));
    EXPECT_EQ(ph->MainObj(), obj1);
}

}  // namespace
}  // namespace phase_bindings_test
