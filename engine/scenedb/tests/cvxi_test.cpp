/*
 * Checks the application object CvxI from construction to destruction: its identity as a Scene,
 * its starting values, the flag words it builds from preferences, its layout handling and its
 * release of owned objects. Preferences and the layout list live outside the object, so the
 * fixture puts both into a known state before a test constructs one. The tests pass 1 to the
 * constructor for the library form, which reads no layouts; the layout test also passes 0 to see
 * the interactive form create one.
 */
#include "engine/scenedb/cvxi.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/mesh/gl_mesh_cache.h"
#include "engine/phases/regular_phases.h"
#include "engine/platform/xmlnode.h"
#include "engine/prefs/prefs.h"
#include "engine/solver/driver/crank.h"
#include "engine/ui/alpha_bitmap.h"
#include "engine/ui/offscreen.h"
#include "engine/ui/view_layout.h"
#include "testsupport/bare_scene.h"
#include "testsupport/testsupport.h"

namespace {

using corvex::test::AddBareShot;
using corvex::test::MakeBareScene;
using corvex::test::TempDir;

// The layout list outlives any CvxI, so it is emptied on both sides of a test; otherwise the
// counts and indices checked below would depend on which test ran before.
class CvxITest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPrefs(0);
        FreeLayouts();
    }
    void TearDown() override { FreeLayouts(); }
};

TEST_F(CvxITest, IsItsDocumentStoreFirst) {
    CvxI app(1);
    // The store sits at the start of the object: a CvxI is a Scene.
    EXPECT_EQ(static_cast<void*>(static_cast<Scene*>(&app)), static_cast<void*>(&app));
    Scene* s = &app;
    EXPECT_EQ(dynamic_cast<CvxI*>(s), &app);

    // The store works through the object, file round trip included.
    MakeBareScene(app);
    AddBareShot(app, "/footage/a.dpx", 10);
    TempDir dir;
    ASSERT_EQ(app.Save(dir.file("s.cxi").c_str()), 1);
    // A second object does the loading, so the shot name can only have come from the file.
    CvxI other(1);
    ASSERT_EQ(other.Load(dir.file("s.cxi").c_str()), 1);
    RString name;
    other.GetRS(name, kClassShot, 0, 0);
    EXPECT_STREQ(name, "/footage/a.dpx");
}

TEST_F(CvxITest, ViewStateDefaults) {
    CvxI app(1);
    EXPECT_EQ(app.activeObj, 0);
    EXPECT_EQ(app.curFrame, 0);
    EXPECT_EQ(app.activeShot, 0);
    EXPECT_EQ(app.playStart, 0);
    EXPECT_EQ(app.playEnd, 0);
    EXPECT_EQ(app.playStarts[3], 0);
    EXPECT_EQ(app.playEnds[0], 1000000000);
    EXPECT_STREQ(app.fileName, "");
    EXPECT_DOUBLE_EQ(app.playRate, 0.001);
    EXPECT_DOUBLE_EQ(app.playScale, 1.0);
    EXPECT_EQ(app.viewTransform, Transform(1.0));
    EXPECT_EQ(app.currentLayout, -1);
    EXPECT_EQ(app.enableZwtCalc, 1);
    EXPECT_EQ(app.toolMode, 9);
    EXPECT_EQ(app.toolTarget, -1);
    EXPECT_NE(app.event, nullptr);
    EXPECT_EQ(app.crank, nullptr);
    EXPECT_EQ(app.otherScene, nullptr);
    EXPECT_EQ(app.undoMenuSteps.Count(), 0);
    EXPECT_EQ(app.NShotCache(), 0);
    EXPECT_EQ(app.TrackersEnabled(), 1);
    // The library form reads no layouts and loads no menus.
    EXPECT_EQ(layouts.Count(), 0);
    EXPECT_EQ(app.mainMenu, nullptr);
    EXPECT_EQ(app.drawDib, nullptr);
    // The timer must already run when the constructor returns; the upper bound catches a start
    // time that was never set.
    EXPECT_GT(app.sessionTimer.Read(), 0.0);
    EXPECT_LT(app.sessionTimer.Read(), 60.0);
}

TEST_F(CvxITest, FlagWordsFromThePreferences) {
    struct Case {
        int shadow, trails, solid, prefetch;
        int32_t viewFlags;
    } cases[] = {
        {0, 0, 0, 0, 12673773},          {1, 0, 0, 0, 12673773 | 0x800},
        {0, 1, 0, 0, 12673773 | 0x100},  {0, 0, 0x3FFFFF, 0, 12673773 | 0x300010},
        {0, 0, 0, 1, 12673773 | 0x8000},
    };
    // The object is built inside the loop because the flags are taken from the preferences at
    // construction. The base value 12673773 is 0xC162ED and has none of the added bits set, so
    // each case shows its own preference at work. The solid case stores 22 one bits, yet only
    // 0x300010 may reach the flags.
    for (const Case& c : cases) {
        SetPrefI(45, c.shadow);
        SetPrefI(76, c.trails);
        SetPrefI(72, c.solid);
        SetPrefI(32, c.prefetch);
        CvxI app(1);
        EXPECT_EQ(app.viewFlags, c.viewFlags);
    }
    SetPrefI(77, 0x1234);
    SetPrefI(478, 1);
    SetPrefI(479, 0);
    SetPrefI(480, 1);
    SetPrefI(481, 0);
    SetPrefI(476, 2);
    SetPrefI(298, 0);
    SetPrefI(345, 1);
    SetPrefD(490, 0.25);
    CvxI app(1);
    EXPECT_EQ(app.taffyFlags, 0x1234);
    EXPECT_EQ(app.burnFlags, 4 | 2);
    EXPECT_EQ(app.burnWhat, 2);
    EXPECT_EQ(app.wholeAffectsMeshes, 0);
    EXPECT_EQ(app.keyAllPoints, 1);
    EXPECT_EQ(app.keyAllPointsDefault, 1);
    EXPECT_DOUBLE_EQ(app.screenOverlayAlpha, 0.25);

    // 0x1234 has bit 0x4 set and bit 0x1 clear. The test answers 1, not the mask; setting 0x1
    // gives 0x1235 and clearing 0x4 then gives 0x1231.
    EXPECT_EQ(app.TestTAFFY(0x4), 1);
    EXPECT_EQ(app.TestTAFFY(0x1), 0);
    app.SetTAFFY(0x1, 1);
    app.SetTAFFY(0x4, 0);
    EXPECT_EQ(app.taffyFlags, 0x1231);
    app.SetVF(0x20000, 1);
    EXPECT_EQ(app.TestVF(0x20000), 1);
    EXPECT_EQ(app.TestVF(0x20000 | 0x40000000), 1);  // any of the bits
    app.SetVF(0x20000, 0);
    EXPECT_EQ(app.TestVF(0x20000), 0);
}

TEST_F(CvxITest, LayoutsAndTheSplashLayout) {
    {
        CvxI interactive(0);
        ASSERT_EQ(layouts.Count(), 1);
        EXPECT_STREQ(layouts[0]->name, "Dummy Layout");
        EXPECT_EQ(layouts[0]->panes.Count(), 0);
        // Reading again while a layout exists must not add a second dummy.
        interactive.ReadLayouts(0);
        EXPECT_EQ(layouts.Count(), 1);
    }
    CvxI app(1);
    AddLayout("Quad");
    AddLayout("SPLASH");
    AddLayout("Single");
    // Index 1, not 0: the dummy layout of the destroyed interactive object is still first in the
    // list. The lookup ignores case.
    EXPECT_EQ(app.FindLayout("quad"), 1);
    EXPECT_EQ(app.FindLayout("nothing"), -1);
    // The list goes from Dummy, Quad, SPLASH, Single to Dummy, Quad, Single, Splash: the old entry
    // is removed and a new one appended, so the count stays 4 and Single moves down to index 2.
    app.SetupSplashLayout();
    ASSERT_EQ(layouts.Count(), 4);
    EXPECT_EQ(app.FindLayout("splash"), 3);
    EXPECT_STREQ(layouts[2]->name, "Single");
    EXPECT_EQ(app.currentLayout, 3);
    const ViewLayout* l = layouts[3];
    EXPECT_STREQ(l->name, "Splash");
    ASSERT_EQ(l->panes.Count(), 1);
    EXPECT_EQ(l->panes[0].kind, 26);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(l->panes[0].a[i], i < 2 ? 0.0 : 1.0);
        EXPECT_EQ(l->panes[0].b[i], i < 2 ? 0.0 : 1.0);
    }
    // A repeated call replaces its own earlier result and must not pile up entries.
    app.SetupSplashLayout();
    EXPECT_EQ(layouts.Count(), 4);
    EXPECT_EQ(app.currentLayout, 3);
}

TEST_F(CvxITest, TeardownReleasesWhatItOwns) {
    auto token = std::make_shared<int>(7);
    XMLNode* xml = new XMLNode("state", "");
    // The app takes over the first reference through xmlState, and its destructor must drop just
    // that one; the Release at the end of the test gives up the other.
    xml->AddRef();  // the test keeps one reference
    {
        CvxI app(1);
        MakeBareScene(app);
        TempDir dir;
        corvex::test::WriteFile(dir.file("a.dpx"), "x");
        AddBareShot(app, dir.file("a.dpx").c_str(), 10);
        AddBareShot(app, "", 10);
        app.Begin();
        app.MustReloadShots(0);
        app.SetShotName(1, "empty_shot_640_480_1.333_10_24");
        app.MustReloadShots(1);
        app.ReloadShots();
        app.Accept("Change shot");
        {
            // A solve's model never touches its phase when destroyed.
            Phase* ph = NewPassThru(&app);
            app.crank = new Crank(ph, &app.solveCancel);
            // The phase goes first on purpose: the crank stays with app and is destroyed after the
            // phase it was built from.
            delete ph;
        }
        app.otherScene = new Scene;
        {
            const Mint m = app.NewMesh();
            app.SetMeshVertex(m, 0, Vector(1, 2, 3));
            app.SetMeshFace(m, 0, Face{7, 0, 0, 0});
            GMCache* c = app.GetGMCache(m, 0);
            c->LoadVertices(1);
            c->LoadFIndices();
            app.meshCaches.Append(new GMCache(&app, m, 0));
        }
        app.fraggle = new FraggleBuffer(nullptr, 0, 0, 0);
        app.offScreen = new OffScreen(nullptr);
        app.alphaBitmaps[1] = new AlphaBitmap;
        app.xmlState = xml;
        app.xmlState2 = new XMLNode("other", "");
        app.messageCallback = [token](const char*) {};
        app.undoMenuSteps.Append(3);
        // Being the current scene makes the destructor clear that global pointer too, or it would
        // dangle after the block.
        Scene::SetCurrent(&app);
        // One count is the test's own, the other the copy captured by the callback; it falls back
        // to 1 only if the callback is destroyed with the app.
        EXPECT_EQ(token.use_count(), 2);
    }
    // The sanitizer build reports anything the destructor missed.
    EXPECT_EQ(token.use_count(), 1);
    EXPECT_EQ(Scene::Current(), nullptr);
    xml->Release();
}

}  // namespace
