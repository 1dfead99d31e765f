// The "Scene" binding, "ARGV" and the "Global" store.

#include "engine/bindings/scene_bindings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "engine/bindings/flex_bindings.h"
#include "engine/bindings/mesh_bindings.h"
#include "engine/bindings/obj_bindings.h"
#include "engine/bindings/phase_bindings.h"
#include "engine/bindings/trk_bindings.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/fizlet.h"
#include "engine/script/script_globals.h"
#include "engine/script/values.h"
#include "engine/ui/vu_cache.h"
#include "testsupport/script_runner.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/test_windows.h"

namespace {

using namespace corvex;

// Exercises the script objects "Scene", "Global" and "ARGV" on a synthetic shot, mostly by calling
// their attribute, element and function entry points directly and in places by running script
// text. Each test gets a new application and interpreter, reads values back as text, and compares
// them with the application's state, the preferences or a simulated window layer. The global
// store, the preferences, the argument list and the monitor cache outlive a single interpreter, so
// they are reset or emptied by the fixture or the test. Script objects are counted before the
// interpreter exists and again after its deletion, so a lost reference fails the test.
class SceneBindingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Preferences are shared between tests, so they start from a known state here.
        ResetPrefs(0);
        app = new CvxI(1);
        app->NewScene();
        shotkit::ShotKitOptions o;
        // Gives the active shot frames 0 to 99, the limits the play range is clamped to.
        o.cameras[0].last = 99;
        o.points.count = 20;
        o.objects.resize(1);
        std::string err;
        ASSERT_EQ(shotkit::BuildSyntheticShot(*app, o, truth, &err), 1) << err;
        // Must be taken before the interpreter is made, since TearDown expects the count to return
        // to exactly this number.
        liveBefore = FzlRef_count;
        fz = new Fizlet(app, 1);
        fz->InstallWrappers(0);
        // These two pointers are borrowed from the interpreter: they are not released here and are
        // valid only until it is deleted.
        scene = fz->Find("Scene")->Eval();
        global = fz->Find("Global")->Eval();
        ASSERT_NE(scene, nullptr);
        ASSERT_NE(global, nullptr);
    }
    // The order matters: the shared store is emptied first, as its values are script objects that
    // would spoil the count, then the interpreter goes, then the count is compared, and the
    // application is deleted last.
    void TearDown() override {
        while (CvxGlobalStore::Count()) CvxGlobalStore::Remove(0);
        delete fz;
        EXPECT_EQ(FzlRef_count, liveBefore) << "script objects left alive";
        app->statusWindow = nullptr;
        delete app;
    }
    // Reads an attribute as text and lets go of the value again. A missing attribute gives "null".
    std::string Read(FzlRef* b, const char* name) {
        FzlHold v(b->Attr(name, 3));
        return Text(v.get());
    }
    // Turns a value into text that also shows its kind: a point as "(x, y)" cut to whole numbers,
    // a number bare, anything else in single quotes. So the number 3 and the string '3' cannot be
    // confused.
    static std::string Text(FzlRef* v) {
        if (!v) return "null";
        double c[2];
        if (v->Kind() == kFzlPoint) {
            v->Components(c);
            return "(" + std::to_string(int(c[0])) + ", " + std::to_string(int(c[1])) + ")";
        }
        if (v->Kind() == kFzlNumber) {
            char buf[32];
            // Seventeen digits tell any two doubles apart, but values without an exact binary form
            // print long: 0.25 stays "0.25", while 0.1 would be "0.10000000000000001".
            std::snprintf(buf, sizeof buf, "%.17g", v->Dbl());
            return buf;
        }
        RString s;
        v->Str(s);
        return std::string("'") + static_cast<const char*>(s) + "'";
    }
    // Holds the value only for the length of the call: one made in the argument list is freed
    // afterwards, while one the caller also holds survives and can be used again. Null is allowed
    // and clears the attribute.
    int Write(FzlRef* b, const char* name, FzlRef* value) {
        FzlHold v(value);
        return b->SetAttr(name, value, nullptr);
    }
    FzlRef* N(double d) { return NewFzlDbl(fz, d, 0); }
    FzlRef* S(const char* s) { return NewFzlStr(fz, s, 0); }
    // Text of the latest message box, which is where the tests look for script errors.
    std::string LastBox() const { return windows.boxTexts.empty() ? "" : windows.boxTexts.back(); }

    test::TestWindows windows;
    shotkit::ShotTruth truth;
    CvxI* app = nullptr;
    Fizlet* fz = nullptr;
    FzlRef* scene = nullptr;
    FzlRef* global = nullptr;
    int liveBefore = 0;
};

TEST_F(SceneBindingTest, PlayRangeClampsToTheActiveShotOnlyForTheMainRange) {
    // The expected values in the table below hold only for these limits.
    ASSERT_EQ(app->GetShotStart(app->activeShot), 0);
    ASSERT_EQ(app->GetShotEnd(app->activeShot), 99);
    // Writes a number and gives the text it should read back as.
    struct Case {
        const char* name;
        double value;
        const char* stored;
    } cases[] = {
        {"playStart", 5000, "99"}, {"playStart", -3, "0"},   {"playStart", 12.5, "12"},
        {"playEnd", 13.5, "14"},   {"playStart1", -3, "-3"}, {"playEnd4", 123456, "123456"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Write(scene, c.name, N(c.value)), 1) << c.name;
        EXPECT_EQ(Read(scene, c.name), c.stored) << c.name << " " << c.value;
    }
    // The numbered names count from 1 and the array from 0, so playStart1 is entry 0.
    EXPECT_EQ(app->playStarts[0], -3);
    // Only the digits 1 to 4 name a further range.
    EXPECT_EQ(Read(scene, "playStart5"), "null");
    EXPECT_EQ(Write(scene, "playStart5", N(1)), 0);
}

TEST_F(SceneBindingTest, BarListsSplitAndJoin) {
    // A bar at the end closes the last item and does not open another, so this makes two items,
    // and reading joins them without the final bar.
    EXPECT_EQ(Write(scene, "exportMultiplePref", S("first.fbx|second.abc|")), 1);
    ASSERT_EQ(PrefCount(113), 2);
    EXPECT_STREQ(PrefListS(113, 1), "second.abc");
    EXPECT_EQ(Read(scene, "exportMultiplePref"), "'first.fbx|second.abc'");
    // Two bars in a row do enclose an item, so the list has three entries and reads back
    // unchanged.
    EXPECT_EQ(Write(scene, "exportMultiplePref", S("a||b")), 1);
    ASSERT_EQ(PrefCount(113), 3);
    EXPECT_STREQ(PrefListS(113, 1), "");
    EXPECT_EQ(Read(scene, "exportMultiplePref"), "'a||b'");
    // The scene's own list, in the scene store.
    EXPECT_EQ(Write(scene, "exportMultiple", S("x|y")), 1);
    EXPECT_EQ(app->GetSafeCount(0, 77), 2);
    EXPECT_EQ(Read(scene, "exportMultiple"), "'x|y'");
    EXPECT_EQ(Write(scene, "exportMultiple", S("")), 1);
    EXPECT_EQ(app->GetSafeCount(0, 77), 0);
}

TEST_F(SceneBindingTest, GlobalStoreKeepsNamesInOrder) {
    // "b" is stored before "a", yet "a" comes first in the checks below: the position does not
    // follow the order of storing.
    EXPECT_EQ(Write(global, "b", N(2)), 1);
    EXPECT_EQ(Write(global, "a", S("first")), 1);
    EXPECT_EQ(global->Count(), 2);
    // Elements count from 1, while Key and Delete count from 0: element 1 and key 0 are both "a".
    EXPECT_EQ(Text(FzlHold(global->Elem(1, 3)).get()), "'first'");
    Tab<FzlRef*> args;
    FzlHold zero(N(0)), two(N(2));
    args.Append(zero.get());
    EXPECT_EQ(Text(FzlHold(global->FunEval("Key", args, 3)).get()), "'a'");
    args[0] = two.get();
    // With two names the valid keys are 0 and 1; one past the end gives null.
    EXPECT_EQ(Text(FzlHold(global->FunEval("Key", args, 3)).get()), "null");
    // A second store under a name replaces its value.
    EXPECT_EQ(Write(global, "b", N(3)), 1);
    EXPECT_EQ(global->Count(), 2);
    EXPECT_EQ(Read(global, "b"), "3");
    // Deleting a name that is not stored leaves the store as it was.
    FzlHold missing(S("zz"));
    args[0] = missing.get();
    global->FunEval("Delete", args, 3);
    EXPECT_EQ(global->Count(), 2);
    FzlHold key(S("a"));
    EXPECT_EQ(Text(FzlHold(global->Assoc(key.get(), 3)).get()), "'first'");
    // The two bad accesses below, a number used as a name and element 3 of 2, must add one error
    // apiece.
    const int errors = fz->errorCount;
    FzlHold numberKey(N(1));
    EXPECT_EQ(global->Assoc(numberKey.get(), 3), nullptr);
    EXPECT_EQ(global->Elem(3, 3), nullptr);
    EXPECT_EQ(fz->errorCount, errors + 2);
    // Delete also takes a position: 0 removes "a" and leaves "b".
    args[0] = zero.get();
    global->FunEval("Delete", args, 3);
    EXPECT_EQ(global->Count(), 1);
    EXPECT_EQ(Read(global, "a"), "null");
    // Another interpreter sees the same store.
    Fizlet other(app, 1);
    other.InstallWrappers(0);
    EXPECT_EQ(Read(other.Find("Global")->Eval(), "b"), "3");
}

TEST_F(SceneBindingTest, ArgumentListCountsFromOne) {
    FzlHold argv(scene->Attr("ARGV", 3));
    ASSERT_TRUE(argv);
    EXPECT_EQ(argv->Count(), 0);
    const int errors = fz->errorCount;
    // Position 0 is out of range because arguments count from 1; it reports an error instead of
    // giving the first one.
    EXPECT_EQ(argv->Elem(0, 8), nullptr);
    EXPECT_EQ(fz->errorCount, errors + 1);
    EXPECT_NE(LastBox().find("object index out of range"), std::string::npos);
    char arg[] = "--batch";
    mainARGV.Append(arg);
    EXPECT_EQ(Text(FzlHold(argv->Elem(1, 8)).get()), "'--batch'");
    // The argument list is global, so the entry is taken out again before another test can see it.
    mainARGV.ZeroCount();
}

TEST_F(SceneBindingTest, PreferenceAndProgramNames) {
    // The unit name is worked out from the preference on every read, so changing the preference
    // shows at once.
    SetPrefI(6, 4);
    EXPECT_EQ(Read(scene, "exportUnits"), "'mm'");
    SetPrefI(6, 7);
    EXPECT_EQ(Read(scene, "exportUnits"), "'km'");
    EXPECT_EQ(Read(scene, "platform"), "'LINUX'");
    // The three agree with one another: the version text ends in the build number, and the release
    // is the two-digit year followed by the month, 23 and 04 giving 2304.
    EXPECT_EQ(Read(scene, "build"), "1056");
    EXPECT_EQ(Read(scene, "version"), "'2023.04.1056'");
    EXPECT_EQ(Read(scene, "release"), "2304");
    // An obsolete name still delivers its value but counts one error and shows a box. The unknown
    // name further down gives null and adds none.
    const int errors = fz->errorCount;
    EXPECT_EQ(Read(scene, "matchFrameNumbers"), std::to_string(PrefI(61)));
    EXPECT_EQ(fz->errorCount, errors + 1);
    EXPECT_NE(LastBox().find("Obsolete Scene.matchFrameNumbers being used"), std::string::npos);
    EXPECT_EQ(Read(scene, "noSuchName"), "null");
    EXPECT_EQ(fz->errorCount, errors + 1);
}

TEST_F(SceneBindingTest, MonitorsAndStatusLineComeFromTheWindowLayer) {
    // The rectangles are left, top, right, bottom, so the second screen starts at (1920, 40) and
    // measures 3200 - 1920 by 1064 - 40, which is 1280 by 1024.
    windows.screens = {RECT{0, 0, 1920, 1080}, RECT{1920, 40, 3200, 1064}};
    // The attributes read from the cache, so it has to be refreshed after the screens change.
    vucache.GetRealMonitors(1);
    EXPECT_EQ(Read(scene, "nMonitors"), "2");
    EXPECT_EQ(Read(scene, "mon1Position"), "(1920, 40)");
    EXPECT_EQ(Read(scene, "mon1Size"), "(1280, 1024)");
    // Monitors count from 0, and one that does not exist has size (0, 0) instead of being an
    // error.
    EXPECT_EQ(Read(scene, "mon0Size"), "(1920, 1080)");
    EXPECT_EQ(Read(scene, "mon3Size"), "(0, 0)");
    // The cache is shared, so it is refreshed again once the simulated screens are gone.
    windows.screens.clear();
    vucache.GetRealMonitors(1);

    app->statusWindow = windows.MakeStatusLine();
    SetWindowText(app->statusWindow, "Tracking frame 12");
    EXPECT_EQ(Read(scene, "statusLine"), "'Tracking frame 12'");
    EXPECT_EQ(Write(scene, "statusLine", S("Done")), 1);
    char text[32] = {};
    GetWindowText(app->statusWindow, text, sizeof text);
    EXPECT_STREQ(text, "Done");
}

TEST_F(SceneBindingTest, ActiveObjectSelectionAndTable) {
    const Pint moving = truth.objects[0].object;
    FzlHold b(MakeObjBinding(fz, moving, 0));
    EXPECT_EQ(Write(scene, "activeObj", b.get()), 1);
    EXPECT_EQ(app->activeObj, moving);
    // The value is read under the longer name, activeObject, to show that both spellings mean the
    // same object.
    FzlHold active(scene->Attr("activeObject", 3));
    auto* o = dynamic_cast<CvxObjThing*>(active.get());
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->index, moving);
    // A binding of an object that is gone is refused: the active object stays.
    FzlHold stale(MakeObjBinding(fz, app->NObj() + 5, 0));
    fz->errorCount = 0;
    EXPECT_EQ(Write(scene, "activeObj", stale.get()), 0);
    EXPECT_EQ(fz->errorCount, 1) << "object index out of range";
    EXPECT_EQ(app->activeObj, moving);
    EXPECT_EQ(Write(scene, "selected", b.get()), 1);
    FzlHold sel(scene->Attr("selected", 3));
    ASSERT_NE(dynamic_cast<CvxObjThing*>(sel.get()), nullptr);
    EXPECT_EQ(Write(scene, "selected", nullptr), 1);
    EXPECT_EQ(Read(scene, "selected"), "null");
    // Writes that take a binding of a later class, or none to clear.
    app->SetEditMesh(0);
    EXPECT_EQ(Write(scene, "editMesh", nullptr), 1);
    EXPECT_EQ(app->GetEditMesh(), -1);
    EXPECT_EQ(Write(scene, "rootPhase", nullptr), 1);
    EXPECT_EQ(app->GetRootPhase(), -1);
    // The table: a plain row and a read-only one.
    EXPECT_EQ(Write(scene, "holdFraction", N(0.25)), 1);
    EXPECT_EQ(Read(scene, "holdFraction"), "0.25");
    EXPECT_EQ(Write(scene, "uniqueID", N(1)), 0);
    // Counts up to the entry without a name that ends the table. The expected number has to change
    // whenever a row is added or removed.
    int rows = 0;
    while (kSceneAttrTable[rows].name) ++rows;
    EXPECT_EQ(rows, 61);
}

// Every kind the selection reads back can be selected by a script, and the
// roto spline selection is set through its own name.
// The selection, the edited mesh, the selected spline and the root phase set
// to a binding of an item that is gone: refused with the range error,
// nothing changed (the selection was cleared for nothing, the root phase
// dropped and the edited mesh kept as a number that the next new mesh would
// take up).
TEST_F(SceneBindingTest, SelectionEditMeshAndRootRefuseBindingsOfItemsThatAreGone) {
    const Pint moving = truth.objects[0].object;
    const Mint mesh = app->NewMesh();
    const int phase = app->NewPhase(3);
    ASSERT_GE(phase, 0);
    // Valid selection, edited mesh and root phase are set first, so that a refused write which
    // still changed one of them would be noticed.
    FzlHold obj(MakeObjBinding(fz, moving, 0));
    ASSERT_EQ(Write(scene, "selected", obj.get()), 1);
    app->SetEditMesh(mesh);
    app->SetRootPhase(phase);
    FzlHold goneTrk(new CvxTrkThing(fz, 0, app->TNTracker() + 3));
    FzlHold goneObj(MakeObjBinding(fz, app->NObj() + 3, 0));
    FzlHold goneMesh(new CvxMeshThing(fz, 0, app->NMesh() + 3));
    FzlHold gonePhase(new CvxPhaseThing(fz, 0, app->NPhase() + 3));
    FzlHold goneSpline(new CvxSplineThing(fz, 0, app->TNSpline() + 3));
    // A check line whose object is still there but whose line is not.
    ASSERT_GE(app->NewCheck(moving), 0);
    // Line indices count from 0, so the count itself is the first one that does not exist.
    FzlHold goneLine(new CvxChecklineThing(fz, 0, moving, app->NCheck(moving)));
    struct Case {
        const char* name;
        FzlRef* value;
    };
    for (const Case& c :
         {Case{"selected", goneTrk.get()}, Case{"selected", goneObj.get()}, Case{"selected", goneMesh.get()},
          Case{"selected", goneLine.get()}, Case{"editMesh", goneMesh.get()},
          Case{"rootPhase", gonePhase.get()}, Case{"selectedSpline", goneSpline.get()}}) {
        fz->errorCount = 0;
        EXPECT_EQ(scene->SetAttr(c.name, c.value, nullptr), 0) << c.name;
        EXPECT_EQ(fz->errorCount, 1) << c.name << ": object index out of range";
    }
    // Checked once after the whole loop: had any refused write cleared or replaced something, it
    // would show here.
    FzlHold sel(scene->Attr("selected", 3));
    auto* s = dynamic_cast<CvxObjThing*>(sel.get());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->index, moving);
    EXPECT_EQ(app->GetEditMesh(), mesh);
    EXPECT_EQ(app->GetRootPhase(), phase);
}

TEST_F(SceneBindingTest, SelectedTakesEveryKindItReadsBack) {
    // Script expressions that create or look up one item of a kind. The interpreter is shared
    // between the rounds, so its error count is cleared in each.
    for (const char* make :
         {"new Lite", "new Extra", "new Flex", "new Curve", "Obj[1]", "Trk[3]", "new Obj[1].line"}) {
        SCOPED_TRACE(make);
        fz->errorCount = 0;
        // Reading the selection back must give a binding that compares equal to the one written;
        // the text is compared as well.
        const test::ScriptRun run = test::RunScript(
            fz, std::string("x = ") + make + "\nScene.selected = x\ny = Scene.selected\nsame = y == x\n");
        ASSERT_TRUE(run.parsed);
        EXPECT_EQ(run.errorCount, 0) << (run.messages.empty() ? "" : run.messages.front());
        EXPECT_EQ(test::GlobalNumber(fz, "same"), 1);
        EXPECT_EQ(test::GlobalText(fz, "y"), test::GlobalText(fz, "x"));
    }

    fz->errorCount = 0;
    // An object is selected first, so that there is a single selection for the spline write to
    // end.
    test::ScriptRun run = test::RunScript(fz,
                                          "S = new Shot[1].spline\nScene.selected = Obj[1]\n"
                                          "Scene.selectedSpline = S\nsame = Scene.selectedSpline == S\n");
    ASSERT_TRUE(run.parsed);
    EXPECT_EQ(run.errorCount, 0) << (run.messages.empty() ? "" : run.messages.front());
    EXPECT_EQ(test::GlobalNumber(fz, "same"), 1);
    // The new spline is the last one, so its index is the count less one.
    EXPECT_EQ(app->SelectedSpline(), app->TNSpline() - 1);
    // Selecting a spline ends the single selection.
    EXPECT_EQ(Read(scene, "selected"), "null");
    fz->errorCount = 0;
    run = test::RunScript(fz, "Scene.selectedSpline = null\n");
    EXPECT_EQ(run.errorCount, 0);
    EXPECT_EQ(app->SelectedSpline(), -1);
    // Another kind of value is no spline: the table refuses it.
    fz->errorCount = 0;
    run = test::RunScript(fz, "Scene.selectedSpline = 2\n");
    EXPECT_EQ(run.errorCount, 1);
}

TEST_F(SceneBindingTest, MemberFunctionsDispatchByNameAndCount) {
    // A script function of two numbers, as "CancellableCall" names it.
    class Sum : public FzlRef {
    public:
        explicit Sum(Fizlet* f) { fizlet = f; }
        FzlRef* Clone() override { return new Sum(fizlet); }
        const char* ClassName() override { return "TestFunction"; }
        FzlRef* FunEval(const char*, Tab<FzlRef*>& a, int at) override {
            return a.Count() == 2 ? NewFzlDbl(fizlet, a[0]->Dbl() + a[1]->Dbl(), at) : nullptr;
        }
    };
    fz->Add("sum", new Sum(fz));
    Tab<FzlRef*> args;
    // The first argument names the function and the rest are handed to it, so 20 and 22 come back
    // as 42. The list does not keep its entries alive, so each takes a reference here and is
    // released after the call.
    for (FzlRef* v : {S("sum"), N(20), N(22)}) args.Append(v->AddRef());
    FzlHold r(scene->FunEval("CancellableCall", args, 5));
    EXPECT_EQ(Text(r.get()), "42");
    for (int i = 0; i < args.Count(); ++i) args[i]->Release();
    const int errors = fz->errorCount;
    Tab<FzlRef*> none;
    // Function names are matched with their letter case: this spelling, here without arguments,
    // ends in the general call error.
    EXPECT_EQ(scene->FunEval("cancellableCall", none, 5), nullptr);
    EXPECT_EQ(fz->errorCount, errors + 1);
    EXPECT_NE(LastBox().find("Call, but not a function, or no member functions"), std::string::npos);
}

}  // namespace
