/*
 * Checks how a window is split into panes, using a CvxI object and the global layouts list. The
 * list holds stored descriptions, while app->panes holds the live ones: BuildQuads fills them from
 * the current layout, UpdateLayout gives them pixel rectangles, DragLayout moves their edges, and
 * RetrieveLayout brings the result back to the list. Other tests build the list from scene tables
 * and write it out as text and as a file. As the list outlives a test, the fixture empties it
 * before and after.
 */
#include "engine/ui/view_layout.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/platform/files.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/handles.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/room_manager.h"
#include "engine/ui/rooms.h"
#include "testsupport/bounded_run.h"
#include "testsupport/testsupport.h"

namespace {

class LayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetupEngineFolders();
        ResetPrefs(0);
        FreeLayouts();
        app = new CvxI(1);
        app->NewScene();
        // The tests expect layouts to be numbered from 0, so the list must be empty here whatever
        // the constructor and NewScene leave in it.
        FreeLayouts();
    }
    void TearDown() override {
        delete app;
        FreeLayouts();
    }
    // Returns the index in layouts, which is also the form currentLayout and SetView take.
    int Layout(const char* name, std::initializer_list<ViewPane> panes) {
        const int at = AddLayout(name);
        for (const ViewPane& p : panes) layouts[at]->panes.Append(p);
        return at;
    }
    CvxI* app = nullptr;
};

TEST_F(LayoutTest, PanesLayOutWithGuttersAndAHeader) {
    app->currentLayout =
        Layout("Two", {{0, {0, 0, 0.5, 1}, {0, 0, 1, 1}}, {13, {0.5, 0, 1, 1}, {0, 0, 1, 1}}});
    app->BuildQuads();
    ASSERT_EQ(app->panes.Count(), 2);
    app->UpdateLayout(800, 600);
    // Half of 800 puts the shared edge at 400. The inner rectangles stop at 397 and resume at 403,
    // so each neighbour gives up 3 pixels to the gutter; the window's left and bottom edges give
    // up none, and the top gives up 6.
    const RECT& o = app->panes[0].outer;
    const RECT& in = app->panes[0].inner;
    EXPECT_EQ(o.left, 0);
    EXPECT_EQ(o.top, 0);
    EXPECT_EQ(o.right, 400);
    EXPECT_EQ(o.bottom, 600);
    EXPECT_EQ(in.left, 0);
    EXPECT_EQ(in.top, 6);
    EXPECT_EQ(in.right, 397);
    EXPECT_EQ(in.bottom, 600);
    EXPECT_EQ(app->panes[1].inner.left, 403);
    int pane = -1;
    EXPECT_EQ(app->OnGutter(401, 300, &pane), 1);
    EXPECT_EQ(app->OnGutter(200, 300, &pane), 0);

    // Drags: none for zero length, refused when too small, else the fractions follow.
    EXPECT_EQ(app->DragLayout(400, 300, 400, 300, 800, 600, 0), 0);
    EXPECT_EQ(app->DragLayout(400, 300, 30, 300, 800, 600, 0), 0);
    EXPECT_EQ(app->panes[0].desc.a[2], 0.5);
    // The same drag as the refused one, accepted with 8 as its last argument. Both panes must get
    // the same new fraction, 30 / 800 = 0.0375, or a gap or overlap would open between them.
    EXPECT_EQ(app->DragLayout(400, 300, 30, 300, 800, 600, 8), 1);
    EXPECT_DOUBLE_EQ(app->panes[0].desc.a[2], 30.0 / 800);
    EXPECT_DOUBLE_EQ(app->panes[1].desc.a[0], 30.0 / 800);
    app->RetrieveLayout();
    EXPECT_DOUBLE_EQ(layouts[app->currentLayout]->panes[0].a[2], 30.0 / 800);
}

TEST_F(LayoutTest, ChangingAPaneMakesOrReusesCustomLayouts) {
    Layout("Custom1", {{0, {0, 0, 1, 1}, {0, 0, 1, 1}}});
    const int seven = Layout("Custom7", {{0, {0, 0, 0.5, 1}, {}}, {1, {0.5, 0, 1, 1}, {}}});
    const int quad = Layout("Quad", {{0, {0, 0, 0.5, 1}, {}}, {1, {0.5, 0, 1, 1}, {}}});
    app->SetView(quad, 0);
    app->activeRoom = 0;
    // Quad is not a custom layout, so the change goes to a copy and Quad keeps kind 1. The copy
    // takes the highest custom number plus one, 7 + 1 = 8, although only two custom layouts exist.
    app->SetPane(1, 5);
    ASSERT_EQ(layouts.Count(), 4);
    EXPECT_STREQ(layouts[3]->name, "Custom8");
    EXPECT_EQ(app->currentLayout, 3);
    EXPECT_EQ(layouts[3]->panes[1].kind, 5);
    EXPECT_EQ(layouts[quad]->panes[1].kind, 1);
    RoomSpec room;
    RoomManager(app).GetRoom(0, room);
    EXPECT_STREQ(room.view, "Custom8");
    app->SetView(seven, 0);
    // Custom7 is already custom, so it is edited in place and the count stays at 4.
    app->SetPane(0, 7);
    EXPECT_EQ(layouts.Count(), 4);
    EXPECT_EQ(layouts[seven]->panes[0].kind, 7);
    EXPECT_EQ(app->FindLayout(0), 0);
    EXPECT_EQ(app->FindLayout("QUAD"), quad);

    // Copies and deletion keep the current index in range and the list non-empty.
    EXPECT_EQ(app->AddLayout(), 4);
    EXPECT_STREQ(layouts[4]->name, "New Custom7");
    EXPECT_EQ(layouts[4]->panes.Count(), 2);
    app->DeleteLayout();
    EXPECT_EQ(app->currentLayout, 3);
    while (layouts.Count() > 1) app->DeleteLayout();
    // Deleting the last layout puts a placeholder in its place, so index 0 stays usable.
    app->DeleteLayout();
    ASSERT_EQ(layouts.Count(), 1);
    EXPECT_STREQ(layouts[0]->name, "Dummy Layout");
    EXPECT_EQ(app->currentLayout, 0);
}

TEST_F(LayoutTest, SceneFormAndTextFile) {
    app->Sprout(kClassScene, kScnLayouts);
    app->Sprout(kClassScene, kScnLayoutPanes);
    const char* names[] = {"A", "B", "A"};
    for (int i = 0; i < 3; i++) {
        app->Sprout(kClassScene, kScnLayouts, i);
        app->SetS(names[i], kClassScene, kScnLayouts, i, 0);
    }
    // An unknown type name becomes kind 13, written as "perspect". Layout 7 does not exist, so its
    // pane is dropped.
    const struct {
        int layout;
        const char* type;
    } panes[] = {{1, "top"}, {1, "nosuch"}, {0, "camR"}, {7, "cam"}};
    for (int j = 0; j < 4; j++) {
        app->Sprout(kClassScene, kScnLayoutPanes, j);
        app->SetI(panes[j].layout, kClassScene, kScnLayoutPanes, j, 0);
        app->SetS(panes[j].type, kClassScene, kScnLayoutPanes, j, 1);
        // Columns 2 to 5 become a = 0 0 1 1 and columns 6 to 9 become b = 0.25 throughout. Only a
        // appears in the text form.
        for (int k = 0; k < 8; k++)
            app->SetD(k < 4 ? (k >= 2) * 1.0 : 0.25, kClassScene, kScnLayoutPanes, j, 2 + k);
    }
    app->SetS("A", kClassScene, kScnLayoutName);
    app->LayoutFromCXI();
    ASSERT_EQ(layouts.Count(), 3);
    EXPECT_EQ(app->currentLayout, 2);  // the later of two layouts named "A"
    ASSERT_EQ(layouts[1]->panes.Count(), 2);
    EXPECT_EQ(layouts[1]->panes[0].kind, 1);
    EXPECT_EQ(layouts[1]->panes[1].kind, 13);
    EXPECT_EQ(layouts[0]->panes[0].kind, 21);
    EXPECT_EQ(layouts[0]->panes[0].b[0], 0.25);

    RString text;
    LayoutsText(text);
    EXPECT_STREQ(text, "1 A\n    camR 0 0 1 1\n2 B\n    top 0 0 1 1\n    perspect 0 0 1 1\n0 A\n");
    ASSERT_EQ(app->SaveLayouts(), 1);
    std::ifstream f(std::string(home_app_dir) + "/layout14.ini");
    std::stringstream got;
    got << f.rdbuf();
    EXPECT_EQ(got.str(), static_cast<const char*>(text));
}

// A save that cannot finish (a full disk, here a file-size limit) fails and
// leaves the layouts file as it was, with no temporary beside it.
TEST_F(LayoutTest, AFailedSaveKeepsTheOldFile) {
    Layout("Kept", {{1, {0, 0, 1, 1}, {0, 0, 0, 0}}});
    ASSERT_EQ(app->SaveLayouts(), 1);
    const std::string path = std::string(home_app_dir) + "/layout14.ini";
    const std::string before = corvex::test::ReadFile(path);
    ASSERT_FALSE(before.empty());
    // The names alone add 400 * 42 = 16,800 bytes, far over the 100 spare bytes allowed below.
    for (int i = 0; i < 400; i++) {
        RString name;
        name.SPrintf("Extra%03d with a long name to fill the file", i);
        Layout(name, {{1, {0, 0, 1, 1}, {0, 0, 0, 0}}});
    }
    // The size limit applies to a whole process, so it is set in a child and the test runner keeps
    // its own.
    const pid_t child = corvex::test::ForkWhenOtherThreadsSleep();
    if (child == 0) {
        // By default this signal kills the process; ignored, it lets the write fail with an error
        // that SaveLayouts can report.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{size_t(before.size()) + 100, size_t(before.size()) + 100};
        setrlimit(RLIMIT_FSIZE, &limit);
        // _exit leaves without running the exit handlers and static destructors copied from the
        // parent.
        _exit(app->SaveLayouts() == 0 ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save said it succeeded";
    EXPECT_EQ(corvex::test::ReadFile(path), before);
    for (const auto& e : std::filesystem::directory_iterator(home_app_dir))
        EXPECT_EQ(e.path().filename().string().find("layout14.ini.save~"), std::string::npos) << e.path();
}

}  // namespace
