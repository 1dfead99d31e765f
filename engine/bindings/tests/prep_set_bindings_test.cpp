// The prep-set binding driven by scripts on a real shot: the live settings'
// lens parameters and their keys, the stored prep sets' records, switching a
// shot between them and deleting, checked against the shot accessors.

#include "engine/bindings/prep_set_bindings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/bindings/obj_bindings.h"
#include "engine/bindings/tests/binding_fixture.h"
#include "engine/bindings/tests/script_scene_test.h"
#include "engine/images/frame_desc.h"
#include "engine/lens/adv_lens_parms.h"
#include "engine/prep/gyr_prs.h"
#include "engine/prep/roi_alyzer.h"
#include "engine/scenedb/scene.h"
#include "engine/ui/prep_ui.h"

namespace prep_set_bindings_test {
namespace {

using namespace corvex;

// Runs short scripts against a real shot through the prep-set bindings and checks the results with
// the application's own shot and prep-set accessors. The fixture builds a scene, stores two prep
// sets on shot 0 and publishes them to the interpreter as "set1" and "set2", beside the shot's
// live settings as "live". A test sets the script frame where it matters, runs script text, then
// reads script variables back by name and compares them with the scene. Expected failures are
// matched as whole message texts, built by the helper below from a line number and a message. The
// name parser at the end is tested alone, without a scene.
std::string RunError(int line, const std::string& msg) {
    return "Run-time error, line " + std::to_string(line) + ", " + msg + "\n";
}

// Scene fixture for the tests below. The prep-set indices exist only once the scene is built, so
// the bindings are made afterwards, in SetUp.
class PrepSetBindingTest : public test::ScriptSceneTest {
protected:
    void BuildScene() override {
        shotkit::ShotKitOptions o = ShotOf(9, 12);
        // The second camera is a copy of the first and gives the scene a shot 1, which the tests
        // need as another shot to move a set to, or to be refused.
        o.cameras.push_back(o.cameras[0]);
        BuildShot(o);
        // A fatal assertion in BuildShot returns only from BuildShot, so the failure has to be
        // checked here before the shots are used.
        if (HasFatalFailure()) return;
        ASSERT_GE(app->NShot(), 2);
        set1 = app->NewPrepSet(0, "first");
        set2 = app->NewPrepSet(0, "second");
    }
    void SetUp() override {
        ScriptSceneTest::SetUp();
        // Same rule as in BuildScene: after a failed scene set-up the indices may still be -1, and
        // no binding may be made from them.
        if (HasFatalFailure()) return;
        Bind("live", MakeLivePrepBinding(fz, 0, 1));
        Bind("set1", MakePrepSetBinding(fz, set1, 1));
        Bind("set2", MakePrepSetBinding(fz, set2, 1));
        Bind("shot0", new test::TestShotThing(fz, 1, 0));
        Bind("shot1", new test::TestShotThing(fz, 1, 1));
    }
    // Publishes a binding under a script name. The holder keeps the object alive during the call,
    // so a caller can pass one it has just made; afterwards the interpreter's cell keeps it.
    void Bind(const char* name, FzlRef* b) {
        FzlHold hold(b);
        fz->Find(name)->Set(b);
    }
    // Moves the script's current frame, at which lens parameters are read, written and keyed. Call
    // it before Run.
    void SetFrame(double f) { fz->frameCell->Set(NewFzlDbl(fz, f, 0)); }
    FzlRef* Live() { return fz->Find("live")->Eval(); }
    // Takes the parameter number as scripts count it, from 1, while the shot accessor counts from
    // 0: Keyed(3, 4) asks shot 0 for a key of index 2 at frame 4. A negative key index means no
    // key there.
    bool Keyed(int p, int frame) { return app->ShotPreAdvLensParmKeyIdx(p - 1, 0, frame) >= 0; }

    int set1 = -1, set2 = -1;
};

TEST_F(PrepSetBindingTest, LensParameterNumbersOutsideTheRange) {
    SetFrame(2);
    // Reading a number below 1 or above 128 is no error: the property, the keyed flag and the
    // method all give an empty value.
    const test::ScriptRun run =
        Run("a = live.lensparam0\nb = live.lensparam129\nc = live.lensparam0IsKeyed\n"
            "e = live.LensParam(129)\n");
    ASSERT_TRUE(run.parsed);
    EXPECT_EQ(run.errorCount, 0);
    for (const char* v : {"a", "b", "c", "e"}) EXPECT_TRUE(Empty(v)) << v;

    // Writes outside the range are refused with the error and result 0.
    for (const char* name : {"lensparam0", "lensparam129", "lensparam129IsKeyed", "lensparam-3"}) {
        FzlHold one(NewFzlDbl(fz, 1, 0));
        // The attribute is set directly and the counter cleared for each name, so one refusal must
        // add exactly one error.
        fz->errorCount = 0;
        EXPECT_EQ(Live()->SetAttr(name, one.get(), nullptr), 0) << name;
        EXPECT_EQ(fz->errorCount, 1) << name;
    }
    // The refused assignment adds its own message after the binding's.
    const test::ScriptRun bad = Run("x = 1\nlive.lensparam129 = 4 after = 1\n");
    ASSERT_GE(bad.messages.size(), 1u);
    EXPECT_EQ(bad.messages[0], RunError(1, "Bad parameter number"));
    const test::ScriptRun badCall = Run("x = 1\nlive.LensSetParam(0, 4) after = 1\n");
    ASSERT_EQ(badCall.messages.size(), 1u);
    EXPECT_EQ(badCall.messages[0], RunError(2, "Bad parameter number"));
    const test::ScriptRun badName = Run("x = 1\ny = live.LensParamName(0) after = 1\n");
    ASSERT_EQ(badName.messages.size(), 1u);
    EXPECT_EQ(badName.messages[0], RunError(2, "Bad parameter number"));
    // A refused write must not spill over into a neighbouring parameter: the first three have no
    // key at the current frame.
    for (int p = 1; p <= 3; ++p) EXPECT_FALSE(Keyed(p, 2));
}

TEST_F(PrepSetBindingTest, LensParameterValuesAndKeys) {
    // Keys of parameter 3 at frames 2, 4 and 6.
    // The parameters' channels come with an advanced lens type.
    test::ScriptRun typeRun = Run("live.lenstype = 2\nt = live.lensType\nlive.lensType = 2\n");
    EXPECT_EQ(typeRun.errorCount, 0);
    EXPECT_EQ(Num("t"), 2);
    ASSERT_EQ(app->GetShotPreLensType(0), 2);
    ASSERT_GE(app->GetShotPreNumAdvLensParm(0), 3);
    {
        UndoSuspender quiet(app);
        // Index 2 is the script's parameter 3. The keyed values are 0.2, 0.4 and 0.6, on one
        // straight line through the frames.
        for (int f : {2, 4, 6}) ASSERT_GE(app->SetShotPreAdvLensParm(2, 0, f, 0.1 * f), 0);
    }
    for (int f : {2, 4, 6}) ASSERT_TRUE(Keyed(3, f));
    SetFrame(4);
    // The order of the statements matters: v and k are read while the key at frame 4 exists, and
    // k2 after the write of 0 has removed it.
    test::ScriptRun run =
        Run("v = live.lensparam3\nk = live.lensparam3IsKeyed\nlive.lensparam3IsKeyed = 0\n"
            "k2 = live.LensParamIsKeyed(3)\n");
    EXPECT_EQ(run.errorCount, 0) << (run.messages.empty() ? "" : run.messages[0]);
    // The accessor is asked after the key at frame 4 has gone, yet must match the value read
    // before. Linear interpolation between 0.2 at frame 2 and 0.6 at frame 6 gives 0.4 again.
    EXPECT_DOUBLE_EQ(Num("v"), app->GetShotPreAdvLensParm(2, 0, 4));
    EXPECT_EQ(Num("k"), 1);
    EXPECT_EQ(Num("k2"), 0);
    // Writing 0 removes the key at the current frame only; the keys on both sides stay.
    EXPECT_TRUE(Keyed(3, 2));
    EXPECT_FALSE(Keyed(3, 4));
    EXPECT_TRUE(Keyed(3, 6));

    // 2 keys the current value where none lay.
    SetFrame(5);
    // Taken before the key is made, because keying the current value must not move the curve at
    // this frame.
    const double at5 = app->GetShotPreAdvLensParm(2, 0, 5);
    run = Run("live.lensparam3IsKeyed = 2\n");
    EXPECT_EQ(run.errorCount, 0);
    EXPECT_TRUE(Keyed(3, 5));
    EXPECT_DOUBLE_EQ(app->GetShotPreAdvLensParm(2, 0, 5), at5);

    // -1 deletes the keys at and after the frame.
    run = Run("live.lensparam3IsKeyed = -1\n");
    EXPECT_EQ(run.errorCount, 0);
    EXPECT_TRUE(Keyed(3, 2));
    EXPECT_FALSE(Keyed(3, 5));
    EXPECT_FALSE(Keyed(3, 6));

    // A value written at a frame keys it there; the method form agrees.
    SetFrame(7);
    run =
        Run("live.lensparam2 = 0.25\nlive.LensSetParam(1, -0.5)\np2 = live.LensParam(2)\n"
            "n = live.LensNParam()\n");
    EXPECT_EQ(run.errorCount, 0);
    // Script parameters 2 and 1 are indices 1 and 0 here, both written at frame 7.
    EXPECT_DOUBLE_EQ(app->GetShotPreAdvLensParm(1, 0, 7), 0.25);
    EXPECT_DOUBLE_EQ(app->GetShotPreAdvLensParm(0, 0, 7), -0.5);
    EXPECT_EQ(Num("p2"), 0.25);
    EXPECT_EQ(Num("n"), app->GetShotPreNumAdvLensParm(0));
}

TEST_F(PrepSetBindingTest, TheLiveSettingsKeepTheirShot) {
    test::ScriptRun run = Run("live.shot = shot0\nid = live.uniqueID\nnm = live.nm\n");
    EXPECT_EQ(run.errorCount, 0) << (run.messages.empty() ? "" : run.messages[0]);
    // The live settings have no record of their own to identify them: they answer with their
    // shot's ID, as text, and have no name.
    EXPECT_EQ(Str("id"), std::to_string(app->GetShotID(0)));
    EXPECT_TRUE(Empty("nm"));
    {
        // Naming the shot the settings already belong to is accepted as a write that changes
        // nothing; another shot gives result 0 and one error.
        FzlHold own(new test::TestShotThing(fz, 0, 0)), other(new test::TestShotThing(fz, 0, 1));
        EXPECT_EQ(Live()->SetAttr("shot", own.get(), nullptr), 1);
        fz->errorCount = 0;
        EXPECT_EQ(Live()->SetAttr("shot", other.get(), nullptr), 0);
        EXPECT_EQ(fz->errorCount, 1);
    }
    run = Run("x = 1\nlive.shot = shot1 after = 1\n");
    ASSERT_GE(run.messages.size(), 1u);
    EXPECT_EQ(run.messages[0], RunError(0, "can't change the live preset's shot"));

    // A stored set moves to the shot it is given.
    run = Run("set2.shot = shot1\n");
    EXPECT_EQ(run.errorCount, 0);
    EXPECT_EQ(app->GetPrepSetShot(set2), 1);
}

TEST_F(PrepSetBindingTest, StoredPrepSetRecord) {
    // Taken before the script runs, to show that reading the attribute leaves it as it was.
    const int affects = app->GetPrepSetAffects(set1);
    const test::ScriptRun run =
        Run("set1.isSelected = 1\nsel = set1.isSelected\naff = set1.affects\n"
            "set1.nm = \"renamed\"\nset1.description = \"notes\"\nset1.kind = 2.6\n"
            "nm = set1.nm\nds = set1.description\nkind = set1.kind\nid = set1.uniqueID\n"
            "act = set1.active\nwd = set1.willDelete\n");
    ASSERT_TRUE(run.parsed);
    EXPECT_EQ(run.errorCount, 0) << (run.messages.empty() ? "" : run.messages[0]);
    EXPECT_EQ(Num("sel"), 1);
    EXPECT_EQ(app->GetPrepSetSelected(set1), 1);
    EXPECT_EQ(Num("aff"), affects);
    EXPECT_EQ(app->GetPrepSetAffects(set1), affects);
    EXPECT_EQ(Str("nm"), "renamed");
    EXPECT_EQ(Str("ds"), "notes");
    EXPECT_EQ(Num("kind"), 3);
    EXPECT_EQ(Str("id"), std::to_string(app->GetPrepSetID(set1)));
    // Nothing has activated the set yet, and selecting it does not do so.
    EXPECT_EQ(Num("act"), 0);
    EXPECT_EQ(Num("wd"), 0);
    // Reads the name past the binding, so the rename is seen to have reached the scene's record.
    RString name;
    app->GetPrepSetName(set1, name);
    EXPECT_STREQ(name, "renamed");
    // Live-only calls on a stored set are the default call error.
    const test::ScriptRun wrong = Run("x = 1\nn = set1.LensNParam() after = 1\n");
    ASSERT_EQ(wrong.messages.size(), 1u);
    EXPECT_EQ(wrong.messages[0], RunError(2, "Call, but not a function, or no member functions"));
}

TEST_F(PrepSetBindingTest, ActivateDeactivateAndWriteBack) {
    SetFrame(0);
    // WriteBack copies the live blur of 1.5 into set1. The live value then becomes 3, and Activate
    // loads the set over it, so the blur ends at 1.5 and the 3 is lost.
    test::ScriptRun run =
        Run("live.blur = 1.5\nset1.WriteBack()\nb1 = set1.blur\nlive.blur = 3\n"
            "set1.Activate()\nafter = live.blur\nact = set1.active\n");
    ASSERT_TRUE(run.parsed);
    EXPECT_EQ(run.errorCount, 0) << (run.messages.empty() ? "" : run.messages[0]);
    EXPECT_EQ(Num("b1"), 1.5);
    EXPECT_EQ(Num("after"), 1.5);
    EXPECT_EQ(app->GetCurrentPrepSet(0), set1);
    EXPECT_EQ(Num("act"), 1);

    // Switching saves the live settings into the current set first.
    run = Run("live.blur = 2\nset2.Activate()\nb1 = set1.blur\n");
    EXPECT_EQ(run.errorCount, 0);
    EXPECT_EQ(app->GetCurrentPrepSet(0), set2);
    EXPECT_EQ(Num("b1"), 2);

    // Deactivate saves nothing; Disconnect of the live settings saves first.
    run = Run("live.blur = 4\nset2.Deactivate()\nb2 = set2.blur\n");
    EXPECT_EQ(run.errorCount, 0);
    EXPECT_EQ(app->GetCurrentPrepSet(0), -1);
    EXPECT_NE(Num("b2"), 4);
    // The same edit followed by Disconnect does reach the set: the live 5 is written to set1
    // before the link is dropped.
    run = Run("set1.Activate()\nlive.blur = 5\nlive.Disconnect()\nb1 = set1.blur\n");
    EXPECT_EQ(run.errorCount, 0);
    EXPECT_EQ(app->GetCurrentPrepSet(0), -1);
    EXPECT_EQ(Num("b1"), 5);
    // Without a current set Disconnect changes nothing.
    run = Run("live.Disconnect()\n");
    EXPECT_EQ(run.errorCount, 0);
    EXPECT_EQ(app->GetCurrentPrepSet(0), -1);
}

TEST_F(PrepSetBindingTest, DeletingLiveSettingsIsRefusedAndStoredSetsGo) {
    test::ScriptRun run = Run("x = 1\ndelete live after = 1\n");
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_EQ(run.messages[0], RunError(2, "Can't delete this type of object"));
    const int before = app->NPrepSet();
    // The script still holds its binding after the set is deleted, and willDelete then reads 1,
    // which lets a script notice.
    run = Run("delete set2\nwd = set2.willDelete\n");
    EXPECT_EQ(run.errorCount, 0) << (run.messages.empty() ? "" : run.messages[0]);
    EXPECT_EQ(Num("wd"), 1);
    EXPECT_EQ(app->NPrepSet(), before - 1);
}

// With the preprocessor dialog open the lens type still changes, its panel
// keeps the page it shows, and a write of the same type leaves it alone.
TEST_F(PrepSetBindingTest, LensTypeChangeWithTheDialogOpen) {
    PrepUI ui(app, 0);
    // The dialog object is local while the pointer to it is global, so the pointer is cleared
    // right after the script, before the object goes out of scope.
    openPrepUI = &ui;
    ui.PrepSetPanel(6);
    const test::ScriptRun run = Run("live.lensType = 3\nt = live.lenstype\nlive.lensType = 3\n");
    openPrepUI = nullptr;
    EXPECT_EQ(run.errorCount, 0);
    EXPECT_EQ(Num("t"), 3);
    EXPECT_EQ(app->GetShotPreLensType(0), 3);
    EXPECT_EQ(ui.PanelPage(), 6);
    // The number of parameter channels follows the new type.
    EXPECT_EQ(app->GetShotPreNumAdvLensParm(0), NumAdvLensImgPreParm(3));
}

// The region analysis a script reads equals the analyser's own answers for
// the shot at the script's frame, on a padded, distorted shot.
TEST_F(PrepSetBindingTest, RegionAnalysisMatchesTheAnalyser) {
    {
        UndoSuspender quiet(app);
        // Padding on two sides and some distortion keep the analysis from being trivial; the check
        // that the scale is not 1 below relies on this.
        DRect pad;
        pad.left = 0.1;
        pad.bottom = 0.05;
        app->SetShotPrePad(0, pad);
        app->SetShotPreDistort(0, 0, 0.08);
    }
    SetFrame(3);
    // Scripts receive the point to warp as a bound variable, with the same coordinates as the
    // direct call below.
    Bind("p", NewFzlPoint(fz, PoinT(0.25, -0.5), 0));
    const test::ScriptRun run =
        Run("inner = live.FilledInner()\nouter = live.FilledOuter()\nscale = live.FilledScale()\n"
            "imin = inner[\"min\"]\nomax = outer[\"max\"]\n"
            "w = live.WarpPt(7, p)\nstab = live.stabilizeFinal\n");
    ASSERT_TRUE(run.parsed);
    EXPECT_EQ(run.errorCount, 0) << (run.messages.empty() ? "" : run.messages[0]);

    // The analyser must be built for the frame the script runs at, here 3 on shot 0, or the two
    // answers could differ.
    FrameDesc fd(*app, 0, 3, 3);
    ROIalyzer roi(fd, WhichFieldDesc(3, app->GetShotIntlc(0), nullptr), app->GetRawWidth(0),
                  app->GetRawHeight(0), 0);
    DRect inner{}, outer{};
    double scale = 0;
    roi.FilledFinal(&inner, &outer, &scale);
    // With a scale of 1 the comparison would also pass for a binding that did no analysis.
    EXPECT_NE(scale, 1);
    EXPECT_DOUBLE_EQ(Num("scale"), scale);
    double c[3];
    // "min" is the rectangle's left and top, "max" its right and bottom. The component count is
    // asserted first, so unset numbers are not compared.
    ASSERT_EQ(fz->Find("imin")->Eval()->Components(c), 2);
    EXPECT_DOUBLE_EQ(c[0], inner.left);
    EXPECT_DOUBLE_EQ(c[1], inner.top);
    ASSERT_EQ(fz->Find("omax")->Eval()->Components(c), 2);
    EXPECT_DOUBLE_EQ(c[0], outer.right);
    EXPECT_DOUBLE_EQ(c[1], outer.bottom);
    PoinT warped;
    ASSERT_EQ(roi.WarpDynamic(7, PoinT(0.25, -0.5), &warped), 1);
    ASSERT_EQ(fz->Find("w")->Eval()->Components(c), 2);
    EXPECT_DOUBLE_EQ(c[0], warped.x);
    EXPECT_DOUBLE_EQ(c[1], warped.y);
    Vector angles(0, 0, 0);
    // The analyser's rotation decodes to angles in radians, while the script sees degrees. The
    // conversion can round differently, hence the small tolerance.
    GyrPRS(roi.stabRotation).Decode(angles, nullptr);
    ASSERT_EQ(fz->Find("stab")->Eval()->Components(c), 3);
    EXPECT_NEAR(c[0], angles.x * kRadToDeg, 1e-12);
    EXPECT_NEAR(c[2], angles.z * kRadToDeg, 1e-12);
}

TEST_F(PrepSetBindingTest, ColourCurveRangeCorners) {
    Bind("a", NewFzlPoint(fz, PoinT(0.1, 0.2), 0));
    Bind("b", NewFzlPoint(fz, PoinT(0.9, 0.8), 0));
    // The two corners share one rectangle: the minimum sets left and top, the maximum right and
    // bottom. Reading kurveMin last shows that writing the maximum did not disturb it, and four
    // different numbers would expose swapped sides.
    const test::ScriptRun run = Run("live.kurveMin = a\nlive.kurveMax = b\nlo = live.kurveMin\n");
    EXPECT_EQ(run.errorCount, 0) << (run.messages.empty() ? "" : run.messages[0]);
    const DRect k = app->GetShotPreKurveRange(0);
    EXPECT_DOUBLE_EQ(k.left, 0.1);
    EXPECT_DOUBLE_EQ(k.top, 0.2);
    EXPECT_DOUBLE_EQ(k.right, 0.9);
    EXPECT_DOUBLE_EQ(k.bottom, 0.8);
    double c[2];
    ASSERT_EQ(fz->Find("lo")->Eval()->Components(c), 2);
    EXPECT_DOUBLE_EQ(c[0], 0.1);
}

TEST_F(PrepSetBindingTest, LensMethodsFollowTheLensType) {
    const Pint cam = app->GetShotCamera(0);
    {
        // The shot gets type 2 and its camera type 3; the refused copy further down depends on the
        // two being different.
        UndoSuspender quiet(app);
        app->ChangeShotPreLensType(0, 2);
        app->ChangeObjAdvLensType(cam, 3);
    }
    Bind("cam", MakeObjBinding(fz, cam, 1));
    test::ScriptRun run = Run(
        "nm = live.LensParamName(1)\nd = live.LensParamDefault(2)\nr = live.LensParamRescaleFactor(1, 2)\n"
        "nom = live.lensNomFOV\nha = live.HasActual()\nlive.MakeStabilizeActual()\nhb = live.HasActual()\n");
    EXPECT_EQ(run.errorCount, 0) << (run.messages.empty() ? "" : run.messages[0]);
    // The lens functions count parameters from 0, so the script's 1 and 2 become indices 0 and 1.
    // The second argument of the rescale call is passed on unchanged.
    EXPECT_EQ(Str("nm"), AdvLensParmName(2, 0));
    EXPECT_EQ(Num("d"), NominalAdvLensParmValue(2, 1));
    EXPECT_EQ(Num("r"), AdvLensParmRescaleFactor(2, 0, 2));
    EXPECT_EQ(Num("nom"), 0);  // no lens preset
    EXPECT_EQ(Num("ha"), 0);
    // Whether a track now exists is left to the accessor, so the test holds with either answer as
    // long as the script agrees.
    EXPECT_EQ(Num("hb"), app->HasGyroTrack(0, 0));
    // A camera of another lens type is refused; of the same type copied.
    run = Run("x = 1\nlive.LensCopyCameraDistortion(cam) after = 1\n");
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_EQ(run.messages[0], RunError(2, "Camera and shot must have same type!"));
    {
        UndoSuspender quiet(app);
        app->ChangeObjAdvLensType(cam, 2);
        // With the types now equal, a distinctive value on the camera's first parameter must turn
        // up in the shot's.
        ASSERT_GE(app->SetObjAdvLensParm(0, cam, 0, 0.375), 0);
    }
    run = Run("live.LensCopyCameraDistortion(cam)\n");
    EXPECT_EQ(run.errorCount, 0) << (run.messages.empty() ? "" : run.messages[0]);
    EXPECT_DOUBLE_EQ(app->GetShotPreAdvLensParm(0, 0, 0), 0.375);
}

TEST(PrepSetNames, LensParameterNames) {
    // One name and what parsing it should give: whether it is a lens parameter name at all, the
    // number in it, and a letter for the recognised suffix, 0 if there is none.
    struct Case {
        const char* name;
        bool parsed;
        int n;
        char suffix;
    };
    // The parser does no range check: -2 comes through as it is, and a name without digits gives
    // 0, which the binding refuses on writes. A suffix counts only after a number and when spelled
    // in full, so "lensparam3Animate" keeps its 3 but has no suffix. Letter case matters.
    const Case cases[] = {
        {"lensparam3", true, 3, 0},
        {"lensparam3IsKeyed", true, 3, 'k'},
        {"lensparam12Animated", true, 12, 'a'},
        {"lensparam-2", true, -2, 0},
        {"lensparam", true, 0, 0},
        {"lensparamIsKeyed", true, 0, 0},
        {"lensparam3Animate", true, 3, 0},
        {"lensParam3", false, 0, 0},
    };
    for (const Case& c : cases) {
        // Start values that no case expects, so a parser that leaves an output unset is caught.
        int n = -99;
        char suffix = 'x';
        EXPECT_EQ(ParseLensParamName(c.name, n, suffix), c.parsed) << c.name;
        // The outputs mean nothing for a rejected name and are not compared.
        if (!c.parsed) continue;
        EXPECT_EQ(n, c.n) << c.name;
        EXPECT_EQ(suffix, c.suffix) << c.name;
    }
}

}  // namespace
}  // namespace prep_set_bindings_test
