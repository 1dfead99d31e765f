/*
 * Tests the text form of a room and the manager that edits a scene's room list. RoomSpec is
 * checked on its own, by encoding and decoding strings. The RoomsTest fixture makes a new scene
 * after resetting the preferences, and its tests put a RoomManager over that scene. They change
 * the list through the manager, then read the effect back from it and from the scene object, whose
 * activeRoom, curPanel, currentLayout and timeBarShown both sides use. Layouts are global too, so
 * the fixture frees them at the end.
 */
#include "engine/ui/rooms.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/prefs/prefs.h"
#include "engine/scene/handles.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/room_manager.h"
#include "engine/ui/view_layout.h"
#include "testsupport/testsupport.h"

namespace {

std::string Encoded(const RoomSpec& r) {
    RString t;
    r.EncodeTo(t);
    return std::string(static_cast<const char*>(t));
}

TEST(RoomSpec, TextFormKeepsFieldOrderAndDecodesOlderForms) {
    // Every field ends with a tab, the last one included, so nine fields give nine tabs. The first
    // four are texts and the other five are numbers.
    EXPECT_EQ(Encoded(RoomSpec()), "\t\t\t\t0\t-1\t0\t-2\t-1\t");
    RoomSpec summary;
    summary.SetFrom(factoryRooms[0]);
    const std::string text = Encoded(summary);
    EXPECT_EQ(
        text,
        "Summary\tCamera\tSummary Control Room : Autotracking and overall control.\t\t1094\t9\t0\t-2\t9\t");
    RoomSpec back;
    back.DecodeFrom(text.c_str());
    EXPECT_EQ(Encoded(back), text);

    // Eight fields: the icon comes from the factory table, or 1 for "Graphs".
    RoomSpec lens;
    lens.DecodeFrom("Lens\tCamera\thelp\t\t1095\t3\t0\t-2\t");
    EXPECT_EQ(lens.icon, 3);
    RoomSpec graphs;
    graphs.DecodeFrom("Graphs\tGraph Editor\t\t\t0\t-2\t1\t-2\t");
    EXPECT_EQ(graphs.icon, 1);
    EXPECT_EQ(graphs.flags, 1u);
    // A short text keeps the target's values past the last tab.
    RoomSpec kept;
    kept.panel = 7;
    // A field counts once its tab has been read: "Only" is stored, while "view" has no tab after
    // it and leaves the view empty.
    kept.DecodeFrom("Only\tview");
    EXPECT_STREQ(kept.name, "Only");
    EXPECT_STREQ(kept.view, "");
    EXPECT_EQ(kept.panel, 7);
    RoomSpec old;
    // Decoding also replaces a dialog name found in older texts with the current one.
    old.DecodeFrom("A\tB\tC\tImage Preparation\t0\t4\t0\t-2\t");
    EXPECT_STREQ(old.dialog, "Image Preprocessor");
    RoomSpec tabbed;
    // A tab inside a value would split the field when read back, so encoding writes a blank in its
    // place.
    tabbed.name = "a\tb";
    EXPECT_EQ(Encoded(tabbed).substr(0, 4), "a b\t");
}

class RoomsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPrefs(0);
        app = new CvxI(1);
        app->NewScene();
    }
    void TearDown() override {
        delete app;
        // Tests add to the global layout list, which must not carry over into the next test.
        FreeLayouts();
    }
    CvxI* app = nullptr;
};

TEST_F(RoomsTest, NewScenesStoreTheThirteenRoomsAndSavedScenesKeepThem) {
    RoomManager m(app);
    ASSERT_EQ(m.NRoom(), kFactoryRooms);
    EXPECT_EQ(m.NRoomScene(), kFactoryRooms);
    EXPECT_EQ(app->GetI(kClassScene, kScnActiveRoom), 0);
    for (int i = 0; i < kFactoryRooms; i++) {
        RoomSpec r;
        m.GetRoomScene(i, r);
        EXPECT_STREQ(r.name, factoryRooms[i].name);
        EXPECT_EQ(r.icon, factoryRooms[i].icon);
    }
    RoomSpec mine;
    mine.name = "Mine";
    // Index 99 is past the end, so the room is appended as number 13, the index made active next.
    m.SetRoom(99, mine);
    app->activeRoom = 13;
    corvex::test::TempDir dir;
    app->fileName = dir.file("rooms.cxi").c_str();
    ASSERT_EQ(app->PerformSave(0), 1);
    // A second scene object does the reading, so the added room must have come through the file.
    CvxI back(1);
    ASSERT_EQ(back.PerformOpen(dir.file("rooms.cxi").c_str(), 0), 1);
    RoomManager b(&back);
    ASSERT_EQ(b.NRoom(), 14);
    EXPECT_EQ(back.activeRoom, 13);
    RoomSpec r;
    b.GetRoom(13, r);
    EXPECT_STREQ(r.name, "Mine");
    b.GetRoom(7, r);
    EXPECT_STREQ(r.name, "Lens");
}

TEST_F(RoomsTest, ManagerOperationsGuardTheirIndices) {
    RoomManager m(app);
    RoomSpec mine;
    mine.name = "Mine";
    // A negative index is refused; one past the end appends.
    m.SetRoom(-1, mine);
    ASSERT_EQ(m.NRoom(), kFactoryRooms);
    m.SetRoom(kFactoryRooms + 5, mine);
    ASSERT_EQ(m.NRoom(), 14);
    // Room 0 is a factory room, which deletion leaves in place.
    m.DeleteRoom(0);
    EXPECT_EQ(m.NRoom(), 14);
    // The first room cannot go up nor the last one down, so "Mine" stays at 13.
    m.MoveRoom(0, -1);
    m.MoveRoom(13, 1);
    EXPECT_EQ(m.FindRoom("Mine"), 13);
    m.MoveRoom(13, -1);
    EXPECT_EQ(m.FindRoom("Mine"), 12);
    m.DeleteRoom(12);
    EXPECT_EQ(m.FindRoom("Mine"), -1);
    // Names are matched by case: the factory room is "Summary".
    EXPECT_EQ(m.FindRoom("summary"), -1);
    EXPECT_EQ(m.FindRoomByPanel(3), 7);
    EXPECT_EQ(m.FindRoomByPanel(-2), -1);
    app->curPanel = 4;
    // No room has this name, so the current panel decides. Panel 4 leads to room 8; panel 99
    // belongs to no room and gives -1.
    EXPECT_EQ(m.RestoreActiveRoom("Gone"), 8);
    app->curPanel = 99;
    EXPECT_EQ(m.RestoreActiveRoom("Gone"), -1);
    const int at = m.AddRoom(2);
    EXPECT_EQ(at, 2);
    RoomSpec added;
    m.GetRoom(2, added);
    EXPECT_STREQ(added.name, "Unnamed");
    // A new room takes the current panel, still 99 from above.
    EXPECT_EQ(added.panel, 99);

    // Entering a room switches to its layout by name and keeps out-of-range indices out.
    const int quad = AddLayout("Quad");
    // Looked up by name, since the room inserted at 2 has shifted those behind it.
    const int threeD = m.FindRoom("3-D");
    m.EnterRoom(threeD, 0);
    EXPECT_EQ(app->activeRoom, threeD);
    EXPECT_EQ(app->currentLayout, quad);
    m.EnterRoom(-1, 0);
    m.EnterRoom(m.NRoom(), 0);
    EXPECT_EQ(app->activeRoom, threeD);
    m.EnterRoom(m.FindRoom("Graphs"), 0);  // hides the time bar
    EXPECT_EQ(app->timeBarShown, 0);
    m.EnterRoom(0, 0);
    EXPECT_EQ(app->timeBarShown, 1);

    m.SaveRoomsAsPrefs();
    // The list has 14 rooms at this point, and the factory reset below brings the preferences back
    // to 13.
    EXPECT_EQ(PrefCount(kPrefRooms), m.NRoom());
    ResetRoomPrefsFromFactory(prefs);
    EXPECT_EQ(PrefCount(kPrefRooms), kFactoryRooms);
}

TEST_F(RoomsTest, AddingAndDeletingRoomsKeepTheActiveRoom) {
    RoomManager m(app);
    RoomSpec a, b, c;
    a.name = "A";
    b.name = "B";
    c.name = "C";
    // The three land at 13, 14 and 15, behind the factory rooms.
    for (const RoomSpec* r : {&a, &b, &c}) m.SetRoom(m.NRoom(), *r);
    const struct {
        const char* active;
        const char* deleted;
        const char* after;  // the active room's name afterwards
    } cases[] = {
        {"C", "A", "C"},     // a room before the active one
        {"A", "C", "A"},     // a room after it
        {"B", "B", ""},      // the active room itself: none is active
        {"C", "C", ""},      // the last room, active
        {"B", "Lens", "B"},  // a factory room stays, and so does the active index
    };
    for (const auto& k : cases) {
        // Puts back what an earlier case deleted. Rooms return at the end, so the order of the
        // three can change and indices are looked up by name.
        for (const RoomSpec* r : {&a, &b, &c})
            if (m.FindRoom(r->name) < 0) m.SetRoom(m.NRoom(), *r);
        app->activeRoom = m.FindRoom(k.active);
        m.DeleteRoom(m.FindRoom(k.deleted));
        // Names are compared because the index itself may move: in the first case deleting A at 13
        // takes the active C from 15 to 14.
        RString active;
        m.ActiveRoom(active);
        EXPECT_STREQ(active, k.after) << k.active << " " << k.deleted;
        if (!*k.after) {
            EXPECT_EQ(app->activeRoom, -1);
        }
    }
    // A room added before the active one moves it on; one added after it or
    // at the end does not.
    for (const int before : {1, 0}) {
        app->activeRoom = m.FindRoom("B");
        // With B at 14, adding at 14 pushes it to 15 and the active index must follow; adding at
        // the end leaves it at 14.
        const int at = m.AddRoom(before ? app->activeRoom : m.NRoom());
        RString active;
        m.ActiveRoom(active);
        EXPECT_STREQ(active, "B") << before;
        m.DeleteRoom(at);
    }

    // With no room active, changing a pane's view rewrites no room's view.
    const int two = AddLayout("Two");
    layouts[two]->panes.Append(ViewPane{0, {0, 0, 0.5, 1}, {0, 0, 1, 1}});
    layouts[two]->panes.Append(ViewPane{1, {0.5, 0, 1, 1}, {0, 0, 1, 1}});
    app->activeRoom = m.FindRoom("A");
    // The room behind the active one slides into the deleted slot, B going from 14 to 13. An
    // active index left at 13 would point at B, and the pane change would then fall on B's view.
    const int next = app->activeRoom + 1;
    RoomSpec before;
    m.GetRoom(next, before);
    m.DeleteRoom(app->activeRoom);
    app->SetView(two, 0);
    app->SetPane(0, 13);
    RoomSpec after;
    m.GetRoom(next - 1, after);
    EXPECT_STREQ(after.name, before.name);
    EXPECT_STREQ(after.view, before.view);
}

}  // namespace
