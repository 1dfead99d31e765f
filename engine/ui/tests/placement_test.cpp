// The window placement manager: the open, save and close protocol, where the
// caches are stored and loaded from, and the repair of saved placements for
// the monitors of the test window layer's synthetic screen lists.

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/platform/window.h"
#include "engine/platform/window_geometry.h"
#include "engine/prefs/prefs.h"
#include "engine/prefs/remembered_settings.h"
#include "engine/scene/handles.h"
#include "engine/scene/machine_token.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/cam_view.h"
#include "engine/ui/vu_cache.h"
#include "testsupport/test_windows.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"
#include "testsupport/vu_text.h"

namespace {

using corvex::test::TestWindows;

constexpr int kPrefVuCacheMode = 332;

std::string Line(const VuCache& c, int placementsOnly = 0) {
    RString t;
    c.SaveTo(t, placementsOnly);
    return std::string(static_cast<const char*>(t));
}

RecT Rect(const VuCache& c, const char* key) {
    RecT r{-1, -1, -1, -1};
    c.Get(key, &r, r);
    return r;
}

std::vector<std::string> Keys(const VuCache& c) {
    std::vector<std::string> keys;
    for (const VuCacheEntry* e : c.entries) keys.push_back(static_cast<const char*>(e->key));
    return keys;
}

// Answers the save-state message as a window should: Saving, then its own key.
int savesSeen = 0;
LRESULT SavingProc(HWND w, UINT message, WPARAM, LPARAM) {
    if (message != WM_SAVEVUCACHE) return 0;
    savesSeen++;
    if (VuCache* c = vucache.Saving(w)) c->Set("answered", savesSeen);
    return 0;
}

class PlacementTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        savesSeen = 0;
        unsetenv("CvxMargin");  // the usable area is the screen less 0, 65, 0, 38
    }
    // The window layer goes before the instance it knows.
    void TearDown() override {
        owned.reset();
        FreshSceneTest::TearDown();
    }
    HWND Window(RECT r = RECT{0, 0, 100, 100}) {
        HWND w = layer.MakeWindow("PlacedWindow", nullptr, 0, r);
        w->proc = SavingProc;
        return w;
    }
    std::unique_ptr<TestWindows> owned = std::make_unique<TestWindows>();
    TestWindows& layer = *owned;
};

TEST_F(PlacementTest, SubIdsKeepTheirOwnCachesAndNamesMakeCachesOfTheirOwn) {
    HWND a = Window(), b = Window();
    VuCache* first = vucache.Opening(kCamViewVuId, 0, 0, a);
    VuCache* second = vucache.Opening(kCamViewVuId, 1, 0, b);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    first->Set("zoom", 2.0);
    second->Set("zoom", 3.0);
    EXPECT_EQ(vucache.FindNum(a), 0);
    EXPECT_EQ(vucache.FindNum(b), 1);
    EXPECT_EQ(vucache.Updating(b), second);
    vucache.Closing(a);
    vucache.Closing(b);
    // Reopened in the other order, by other windows: each finds its own state.
    EXPECT_EQ(vucache.Opening(kCamViewVuId, 1, 0, a), second);
    EXPECT_EQ(vucache.Opening(kCamViewVuId, 0, 0, b), first);
    EXPECT_EQ(vucache.caches.Count(), 2);

    // By a name no cache holds: sub-id -1 and "vuc_name" as the only entry.
    VuCache* notes = vucache.Opening("Notes", 40543, 0, nullptr);
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->subId, -1);
    ASSERT_EQ(notes->entries.Count(), 1);
    EXPECT_STREQ(VuValue(*notes, "vuc_name", "s"), "4e6f74657300");
    EXPECT_EQ(vucache.Opening("Notes", 40543, 0, nullptr), notes);
    EXPECT_NE(vucache.Opening("Other", 40543, 0, nullptr), notes);
    EXPECT_EQ(Line(*notes), "40543 -1 0 s vuc_name 4e6f74657300");

    // IsOpen stops at the first match, open or not.
    HWND c = Window();
    VuCache* older = vucache.Opening("Twin", 40600, 0, nullptr);
    VuCache* newer = new VuCache(40600, 5, 0, c);
    newer->Set("vuc_name", "Twin");
    vucache.caches.Append(newer);
    ASSERT_TRUE(older);
    EXPECT_EQ(vucache.IsOpen("Twin", 40600, 0), 0);
    EXPECT_EQ(vucache.IsOpen(nullptr, 40600, 5), 1);
    EXPECT_EQ(vucache.IsOpen(nullptr, 40600, 7), 0);
    EXPECT_EQ(vucache.FindByID(40600), 4);
    EXPECT_EQ(vucache.FindByHWND(nullptr), -1);
}

TEST_F(PlacementTest, SavingKeepsOnlyWholePlacementsAndClosingAsksTheWindowFirst) {
    struct Case {
        const char* line;
        const char* saved;
    };
    const Case cases[] = {
        // A placement without its monitor is dropped; usable and dpi stay.
        {"7 0 0 r placement 1,2,3,4 r usable 0,65,1920,1042 i dpi 192 i other 5 s vuc_name 4100",
         "7 0 0 r usable 0,65,1920,1042 i dpi 192 s vuc_name 4100"},
        {"7 0 0 r placement 1,2,3,4 r monitor 0,0,1920,1080 d other 2",
         "7 0 0 r placement 1,2,3,4 r monitor 0,0,1920,1080"},
        {"7 0 0 r monitor 0,0,1920,1080 i other 5", "7 0 0"},
    };
    for (const Case& k : cases) {
        vucache.Flush();
        HWND w = Window();
        VuCache* c = new VuCache;
        c->LoadFrom(k.line);
        c->window = w;
        vucache.caches.Append(c);
        EXPECT_EQ(vucache.Saving(w), c);
        EXPECT_EQ(Line(*c), k.saved) << k.line;
    }
    EXPECT_EQ(vucache.Saving(nullptr), nullptr);

    // A floating window records where it is now, on the screen at its centre.
    layer.screens = {RECT{0, 0, 1920, 1080}, RECT{1920, 0, 4480, 1440}};
    HWND f = Window(RECT{2000, 100, 2600, 500});
    VuCache* c = vucache.Opening(40321, 0, 1, f);
    c->Set("threshold", 4);
    vucache.Closing(f);
    EXPECT_EQ(savesSeen, 1);
    EXPECT_EQ(c->window, nullptr);
    RECT wr;
    GetWindowRect(f, &wr);
    EXPECT_EQ(Rect(*c, "placement"), (RecT{int(wr.left), int(wr.top), int(wr.right), int(wr.bottom)}));
    EXPECT_EQ(Rect(*c, "monitor"), (RecT{1920, 0, 4480, 1440}));
    EXPECT_EQ(Rect(*c, "usable"), (RecT{1920, 65, 4480, 1402}));
    EXPECT_EQ(Keys(*c), (std::vector<std::string>{"placement", "monitor", "usable", "dpi", "answered"}));
    // Closed, the cache stays and Closing does nothing more.
    vucache.Closing(f);
    EXPECT_EQ(savesSeen, 1);

    // SaveAllWindows asks every attached window, in order: the last case's,
    // then the two opened now.
    HWND g = Window(), h = Window();
    vucache.Opening(1, 0, 0, g);
    vucache.Opening(2, 0, 0, h);
    vucache.SaveAllWindows();
    EXPECT_EQ(savesSeen, 4);
    int answered = 0;
    vucache.caches[vucache.FindByHWND(h)]->Get("answered", &answered, 0);
    EXPECT_EQ(answered, 4);
}

TEST_F(PlacementTest, CloseFloatingLeavesTheMainWindowAlone) {
    HWND main = Window(), panel = Window(), docked = Window();
    vucache.Opening(kMainWindowVuId, 0, 1, main);
    vucache.Opening(40321, 0, 1, panel);
    vucache.Opening(kCamViewVuId, 0, 0, docked);
    app->floatingWindows.Append(panel);
    app->mainView.floatPanel = 3;

    SetPrefI(kPrefVuCacheMode, 0);  // "Never load": the windows stay
    vucache.CloseFloating(app);
    EXPECT_TRUE(IsWindow(panel));
    EXPECT_EQ(vucache.FindByHWND(panel), 1);
    EXPECT_EQ(app->mainView.floatPanel, 3);

    SetPrefI(kPrefVuCacheMode, 3);
    vucache.CloseFloating(app);
    EXPECT_TRUE(IsWindow(main));
    EXPECT_EQ(vucache.FindByHWND(main), 0);
    EXPECT_FALSE(IsWindow(panel));
    EXPECT_EQ(app->floatingWindows.Count(), 0);
    EXPECT_TRUE(IsWindow(docked));
    EXPECT_EQ(vucache.FindByHWND(docked), -1);
    EXPECT_EQ(vucache.caches.Count(), 3);
    EXPECT_EQ(app->mainView.floatPanel, 0);
}

TEST_F(PlacementTest, CameraViewsRegisterTheirKindAsSubId) {
    CamView* docked = layer.MakeCamView(app, 0);
    CamView* floating = layer.MakeCamView(app, 4, true);
    ASSERT_TRUE(docked && floating);
    VuCache* a = vucache.Updating(docked->hwnd);
    VuCache* b = vucache.Updating(floating->hwnd);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->id, kCamViewVuId);
    EXPECT_EQ(a->subId, 0);
    EXPECT_EQ(a->floating, 0);
    EXPECT_EQ(b->subId, 4);
    EXPECT_EQ(b->floating, 1);
}

// The stored lists: the scene's (0, 97) and preference 331.
TEST_F(PlacementTest, StoredListsAndWhereLoadingTakesThemFrom) {
    vucache.Opening(kMainWindowVuId, 0, 0, nullptr)->Set("view_flags", 16);
    VuCache* p = vucache.Opening(40321, 0, 1, Window());
    p->Set("placement", RecT{100, 120, 420, 560});
    p->Set("threshold", 4);
    ASSERT_EQ(vucache.SaveTo(app, 0), 1);
    ASSERT_EQ(app->GetSafeCount(kClassScene, kScnViewCaches), 2);
    RString text;
    app->GetRS(text, kClassScene, kScnViewCaches, 1);
    EXPECT_STREQ(text, "40321 0 2 r placement 100,120,420,560 i threshold 4");
    ASSERT_EQ(vucache.SaveTo(app, 2), 1);
    EXPECT_STREQ(PrefListS(kPrefWindowStates, 1), "40321 0 2 r placement 100,120,420,560");
    EXPECT_STREQ(PrefListS(kPrefWindowStates, 0), "40002 0 0");
    ASSERT_EQ(vucache.SaveTo(app, 1), 1);
    EXPECT_STREQ(PrefListS(kPrefWindowStates, 1), text);
    // The scene's list now differs from the preferences' in one cache.
    vucache.Flush();
    vucache.Opening(1234, 0, 0, nullptr);
    vucache.SaveTo(app, 1);
    EXPECT_EQ(PrefCount(kPrefWindowStates), 1);

    struct Case {
        int mode;
        bool writtenHere;
        int force;
        int wantCaches;  // 2 the scene's, 1 the preferences', 0 unchanged
    };
    const Case cases[] = {
        {2, true, 0, 2},  {2, false, 0, 1}, {2, true, 1, 1}, {1, true, 0, 1},
        {3, false, 0, 2}, {3, true, 1, 1},  {0, true, 1, 0}, {7, false, 0, 2},
    };
    for (const Case& k : cases) {
        SetPrefI(kPrefVuCacheMode, k.mode);
        app->SetRUID(k.writtenHere ? CreatorID() : CreatorID() + 1, kClassScene, kScnWriterId);
        vucache.Flush();
        vucache.Opening(99, 0, 0, Window());
        vucache.LoadFrom(app, k.force);
        const int n = vucache.caches.Count();
        if (k.wantCaches == 0) {
            ASSERT_EQ(n, 1);
            EXPECT_EQ(vucache.caches[0]->id, 99);
            EXPECT_NE(vucache.caches[0]->window, nullptr);
        } else if (k.wantCaches == 1) {
            ASSERT_EQ(n, 1) << k.mode;
            EXPECT_EQ(vucache.caches[0]->id, 1234);
        } else {
            ASSERT_EQ(n, 2) << k.mode;
            EXPECT_EQ(vucache.caches[1]->id, 40321);
            EXPECT_EQ(vucache.caches[1]->window, nullptr);  // loaded caches start detached
            EXPECT_EQ(vucache.caches[1]->floating, 2);
        }
    }
}

// Through the scene file: saving stores the windows' states, opening brings
// them back from this installation's files and takes the preferences' for
// another's.
TEST_F(PlacementTest, ScenesOpenWithTheirOwnCachesOnlyWhenWrittenHere) {
    corvex::test::TempDir dir;
    SetPrefI(kPrefVuCacheMode, 2);
    HWND panel = Window();
    vucache.Opening(40321, 0, 0, panel)->Set("threshold", 4);
    vucache.Opening(555, 0, 0, nullptr);
    vucache.SaveTo(app, 1);  // the preferences hold both caches as they are now
    vucache.Flush();
    vucache.Opening(40321, 0, 0, panel)->Set("threshold", 9);
    app->fileName = dir.file("here.cxi").c_str();
    ASSERT_EQ(app->PerformSave(0), 1);
    EXPECT_EQ(savesSeen, 1);  // the open panel was asked first
    // Saving changes nothing in memory: the list is written in the cancelled transaction.
    EXPECT_EQ(app->GetSafeCount(kClassScene, kScnViewCaches), 0);

    ASSERT_EQ(app->PerformOpen(dir.file("here.cxi").c_str(), 0), 1);
    // The panel's state as it answered the save.
    ASSERT_EQ(vucache.caches.Count(), 1);
    int answered = 0, threshold = 0;
    EXPECT_EQ(vucache.caches[0]->Get("answered", &answered, 0), 1);
    EXPECT_EQ(vucache.caches[0]->Find("threshold", "i"), -1);
    EXPECT_EQ(vucache.caches[0]->window, nullptr);

    // The same file read by another installation: the preferences' caches.
    const std::string other = dir.file("elsewhere");
    ASSERT_EQ(std::system(("mkdir -p " + other).c_str()), 0);
    const std::string home = corvex::test::UserFolder();
    setenv("CORVEX_USER_FOLDER", other.c_str(), 1);
    ForgetCreatorID();
    const int opened = app->PerformOpen(dir.file("here.cxi").c_str(), 0);
    setenv("CORVEX_USER_FOLDER", home.c_str(), 1);
    ForgetCreatorID();
    ASSERT_EQ(opened, 1);
    ASSERT_EQ(vucache.caches.Count(), 2);
    vucache.caches[0]->Get("threshold", &threshold, 0);
    EXPECT_EQ(threshold, 4);
    EXPECT_EQ(vucache.caches[1]->id, 555);
}

TEST_F(PlacementTest, TheMainWindowCarriesTheViewStateAndTheRememberedSettings) {
    app->SaveToVuCache();  // no main window cache: nothing
    EXPECT_EQ(vucache.caches.Count(), 0);

    HWND main = Window();
    const HWND savedMain = hMainWindow;
    hMainWindow = main;
    VuCache* c = vucache.Opening(kMainWindowVuId, 0, 0, main);
    c->Set("stale", 1);
    app->SetVF(-1, 0);
    app->SetVF(0x8000, 1);
    app->SetTAFFY(-1, 0);
    app->SetTAFFY(256, 1);
    EXPECT_EQ(app->TestVF(0x8000 | 16), 1);
    EXPECT_EQ(app->TestVF(16), 0);
    app->playRate = 0.04;
    app->mainView.floatPanel = 2;
    app->mainView.customGrid.t[0] = 5;
    app->SetScratchVal(0x47630012, 7, kClassScene, -1, -1, -1);
    app->SetScratchVal(0x68767870, 9, kClassScene, -1, -1, -1);
    app->SetScratchVal(0x11110000, 1, kClassScene, -1, -1, -1);
    VuCache* ondine = vucache.Opening(kOndineWindowVuId, 0, 1, nullptr);
    ondine->Set("windowstate", 3);
    app->SaveToVuCache();
    hMainWindow = savedMain;

    const std::vector<std::string> keys = Keys(*c);
    ASSERT_GE(keys.size(), 8u);
    EXPECT_EQ(
        std::vector<std::string>(keys.begin(), keys.begin() + 5),
        (std::vector<std::string>{"float_panel", "pbrate", "view_flags", "taffy_flags", "burnin_when"}));
    EXPECT_EQ(c->Find("stale", "i"), -1);
    EXPECT_STREQ(VuValue(*c, "float_panel", "i"), "2");
    EXPECT_STREQ(VuValue(*c, "pbrate", "d"), "0.04");
    EXPECT_STREQ(VuValue(*c, "view_flags", "i"), "32768");
    EXPECT_STREQ(VuValue(*c, "taffy_flags", "i"), "256");
    EXPECT_STREQ(VuValue(*c, "custom_grid", "x"), "1,0,0,0,1,0,0,0,1,5,0,0");
    EXPECT_STREQ(VuValue(*c, "no_panel", "i"), "1");
    // The two graph-editor tags, numbered on; the third tag is not theirs.
    RString s0, s1;
    EXPECT_EQ(c->Get("scratch0", &s0, ""), 1);
    EXPECT_EQ(c->Get("scratch1", &s1, ""), 1);
    EXPECT_STREQ(s0, "0,-1,-1,-1,47630012,7");
    EXPECT_STREQ(s1, "0,-1,-1,-1,68767870,9");
    EXPECT_EQ(c->Find("scratch2", "s"), -1);
    EXPECT_STREQ(VuValue(*c, "g.spn_size", "d"), "0.02");
    EXPECT_EQ(keys.back(), "g.lidar_colormode");
    EXPECT_EQ(keys.size(), 49u + 2u + kAllGlobalKeys);
    // No assistant window here: its cache is marked gone.
    EXPECT_EQ(ondine->floating, 0);
    EXPECT_STREQ(VuValue(*ondine, "windowstate", "i"), "-1");
}

// ---- Monitors ----

TEST_F(PlacementTest, RealMonitorsAreFoundAroundTheDesktopPrimaryFirst) {
    layer.screens = {RECT{1920, 0, 4480, 1440}, RECT{-1280, 0, 0, 1024}, RECT{0, 0, 1920, 1080},
                     RECT{0, 1080, 1920, 2160}};
    EXPECT_EQ(vucache.NMonitors(), 4);
    RecT m;
    vucache.GetMonitor(0, m);
    EXPECT_EQ(m, (RecT{0, 0, 1920, 1080}));  // nearest the origin from below right
    for (const RECT& s : layer.screens)
        EXPECT_GE(vucache.FindRealMon(RecT{int(s.left), int(s.top), int(s.right), int(s.bottom)}), 0);
    vucache.GetMonitor(4, m);
    EXPECT_EQ(m, RecT{});
    vucache.GetMonitor(-1, m);
    EXPECT_EQ(m, RecT{});
    // Kept until refreshed.
    layer.screens = {RECT{0, 0, 800, 600}};
    EXPECT_EQ(vucache.NMonitors(), 4);
    vucache.GetRealMonitors(1);
    EXPECT_EQ(vucache.NMonitors(), 1);
}

TEST_F(PlacementTest, ClipRectToRectMovesInsideAndShrinksToFit) {
    struct Case {
        RecT r, bounds, want;
    };
    const RecT b{0, 65, 1920, 1042};
    const Case cases[] = {
        {{100, 100, 900, 700}, b, {100, 100, 900, 700}},
        {{-400, 500, 400, 1100}, b, {0, 442, 800, 1042}},
        {{1500, -20, 2300, 580}, b, {1120, 65, 1920, 665}},
        {{-10, 0, 2990, 2000}, b, {0, 65, 1920, 1042}},
        {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, b, {0, 65, 1920, 1042}},
    };
    for (const Case& k : cases) {
        RecT r = k.r;
        VuCacheMgr::ClipRectToRect(r, k.bounds);
        EXPECT_EQ(r, k.want) << k.r.left << "," << k.r.top;
    }
}

TEST_F(PlacementTest, EnsureVisibleDropsTinyPlacementsAndFitsTheRest) {
    struct Case {
        RecT placement;
        bool kept;
        RecT want;
    };
    const Case cases[] = {
        {{100, 100, 140, 400}, false, {}},                         // 40 by 300
        {{1500, 700, 2300, 1300}, true, {1120, 442, 1920, 1042}},  // moved in, same size
        {{-200, 0, 2800, 2000}, true, {0, 65, 1920, 1042}},        // shrunk to the usable area
        {{300, 300, 300, 900}, true, {300, 300, 300, 900}},        // left equals right: left alone
    };
    for (const Case& k : cases) {
        vucache.Flush();
        VuCache* c = vucache.Opening(40321, 0, 0, nullptr);
        c->Set("placement", k.placement);
        // Reopened floating: the placement is made visible.
        vucache.Opening(40321, 0, 1, nullptr);
        EXPECT_EQ(c->Find("placement", "r") >= 0, k.kept);
        if (k.kept) {
            EXPECT_EQ(Rect(*c, "placement"), k.want);
        }
    }
    // On a screen smaller than the window, 800 by 600 shrinks to the usable area.
    layer.screens = {RECT{0, 0, 640, 480}};
    vucache.Flush();
    VuCache* small = vucache.Opening(40321, 0, 0, nullptr);
    small->Set("placement", RecT{100, 100, 900, 700});
    vucache.Opening(40321, 0, 1, nullptr);
    EXPECT_EQ(Rect(*small, "placement"), (RecT{0, 65, 640, 442}));
    layer.screens.clear();

    // A docked window's placement is not touched.
    vucache.Flush();
    VuCache* c = vucache.Opening(1, 0, 0, nullptr);
    c->Set("placement", RecT{100, 100, 140, 400});
    vucache.Opening(1, 0, 0, nullptr);
    EXPECT_EQ(Rect(*c, "placement"), (RecT{100, 100, 140, 400}));
}

VuCache* Loaded(const char* line) {
    VuCache* c = new VuCache;
    c->LoadFrom(line);
    vucache.caches.Append(c);
    return c;
}

TEST_F(PlacementTest, PlacementsMapProportionallyOntoTheMonitorsThereAreNow) {
    layer.screens = {RECT{0, 0, 2560, 1440}};
    // Filled its 1920 by 1080 screen (no usable area recorded): fills the new one's.
    VuCache* full = Loaded("40002 0 0 r placement 10,10,1910,1070 r monitor 0,0,1920,1080");
    // Recorded with its usable area; partly left of it, the left edge stays at the edge.
    VuCache* part =
        Loaded("7 0 1 r placement -100,65,960,553 r monitor 0,0,1920,1080 r usable 0,65,1920,1041");
    // No monitor: the window opens at its default place.
    VuCache* lost = Loaded("8 0 1 r placement 5,5,300,300 r usable 0,0,10,10 i keep 1");
    vucache.AdjustPlacements();
    const RecT usable{0, 65, 2560, 1402};
    EXPECT_EQ(Rect(*full, "placement"), usable);
    EXPECT_EQ(Rect(*full, "monitor"), (RecT{0, 0, 2560, 1440}));
    EXPECT_EQ(Rect(*full, "usable"), usable);
    // left 0, right 960/1920 of 2560, top 65, bottom 65 + 488/976 of 1337 (halves to even).
    EXPECT_EQ(Rect(*part, "placement"), (RecT{0, 65, 1280, 734}));
    EXPECT_EQ(lost->Find("placement", "r"), -1);
    EXPECT_EQ(lost->Find("usable", "r"), -1);
    EXPECT_STREQ(VuValue(*lost, "keep", "i"), "1");

    // The same monitor present: the placement maps onto itself.
    vucache.Flush();
    VuCache* same =
        Loaded("9 0 1 r placement 100,200,700,600 r monitor 0,0,2560,1440 r usable 0,65,2560,1402");
    vucache.AdjustPlacements();
    EXPECT_EQ(Rect(*same, "placement"), (RecT{100, 200, 700, 600}));
}

TEST_F(PlacementTest, TwoRecordedMonitorsShareTheOneThereIs) {
    layer.screens = {RECT{0, 0, 2560, 1440}};
    // The main window was on the smaller, right-hand screen; a panel on the larger.
    VuCache* panel =
        Loaded("40321 0 1 r placement 0,65,960,553 r monitor 0,0,1920,1080 r usable 0,65,1920,1041");
    VuCache* main =
        Loaded("40002 0 0 r placement 1920,0,2560,512 r monitor 1920,0,3200,1024 r usable 1920,0,3200,1024");
    vucache.AdjustPlacements();
    // The main window's monitor comes first; the larger recorded one takes the
    // real monitor, and the other falls back to the first's match.
    ASSERT_EQ(vucache.neededMonitors.Count(), 2);
    EXPECT_EQ(vucache.neededMonitors[0], (RecT{1920, 0, 3200, 1024}));
    EXPECT_EQ(vucache.matchingMonitors[0], (RecT{0, 0, 2560, 1440}));
    EXPECT_EQ(vucache.matchingMonitors[1], (RecT{0, 0, 2560, 1440}));
    EXPECT_EQ(Rect(*main, "placement"), (RecT{0, 65, 1280, 734}));
    EXPECT_EQ(Rect(*panel, "placement"), (RecT{0, 65, 1280, 734}));
    EXPECT_EQ(Rect(*main, "monitor"), (RecT{0, 0, 2560, 1440}));

    // Two real monitors: an exact match keeps its own, the other recorded
    // monitor takes the largest free one.
    layer.screens = {RECT{0, 0, 1920, 1080}, RECT{1920, 0, 4480, 1440}, RECT{-800, 0, 0, 600}};
    vucache.Flush();
    Loaded("1 0 1 r placement 0,65,960,553 r monitor 0,0,1920,1080 r usable 0,65,1920,1041");
    Loaded("2 0 1 r placement 100,100,200,200 r monitor 5000,0,6000,800");
    vucache.AdjustPlacements();
    ASSERT_EQ(vucache.matchingMonitors.Count(), 2);
    EXPECT_EQ(vucache.matchingMonitors[0], (RecT{0, 0, 1920, 1080}));
    EXPECT_EQ(vucache.matchingMonitors[1], (RecT{1920, 0, 4480, 1440}));
}

TEST_F(PlacementTest, UnusableRecordsFallBackToTheFirstMonitorWithoutMapping) {
    layer.screens = {RECT{0, 0, 1920, 1080}, RECT{1920, 0, 4480, 1440}};
    // A usable area without width (and one without height) gives no
    // proportions: the placement is fitted onto the first real monitor.
    VuCache* flat =
        Loaded("1 0 1 r placement 2000,100,2600,500 r monitor 1920,0,4480,1440 r usable 2100,0,2100,1440");
    VuCache* thin =
        Loaded("2 0 1 r placement 100,900,900,1500 r monitor 1920,0,4480,1440 r usable 0,70,2000,70");
    // A zero monitor with no usable area: the same.
    VuCache* zero = Loaded("3 0 1 r placement 10,10,500,400 r monitor 0,0,0,0");
    // Hostile numbers stay numbers.
    VuCache* wild = Loaded(
        "4 0 1 r placement -2147483648,-2147483648,2147483647,2147483647 r monitor 0,0,1920,1080 r usable "
        "0,0,1,1");
    vucache.AdjustPlacements();
    const RecT first{0, 0, 1920, 1080}, firstUsable{0, 65, 1920, 1042};
    EXPECT_EQ(Rect(*flat, "placement"), (RecT{1320, 100, 1920, 500}));
    EXPECT_EQ(Rect(*flat, "monitor"), first);
    EXPECT_EQ(Rect(*flat, "usable"), firstUsable);
    EXPECT_EQ(Rect(*thin, "placement"), (RecT{100, 442, 900, 1042}));
    EXPECT_EQ(Rect(*zero, "placement"), (RecT{10, 65, 500, 455}));
    EXPECT_EQ(Rect(*zero, "monitor"), first);
    EXPECT_EQ(Rect(*wild, "placement"), firstUsable);
}

TEST_F(PlacementTest, WithoutAScreenNothingIsMoved) {
    // The library's screen answers fill nothing: no monitor has a size.
    WindowHost* saved = windowHost;
    windowHost = nullptr;
    VuCache* c = Loaded("1 0 1 r placement 100,100,500,400 r monitor 0,0,1920,1080");
    vucache.AdjustPlacements();
    EXPECT_EQ(vucache.NMonitors(), 1);
    EXPECT_EQ(Rect(*c, "placement"), (RecT{100, 100, 500, 400}));
    EXPECT_EQ(Rect(*c, "monitor"), (RecT{0, 0, 1920, 1080}));
    vucache.Opening(1, 0, 1, nullptr);
    EXPECT_EQ(Rect(*c, "placement"), (RecT{100, 100, 500, 400}));
    windowHost = saved;
}

}  // namespace
