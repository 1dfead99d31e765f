/*
 * Exercises the scene's notes through the app pointer of a bare-scene fixture: how they are
 * numbered and named, what a fresh one reads back, and how one follows its shot as shots are
 * deleted. Indices close up after a deletion, while names and IDs keep rising.
 */
#include <gtest/gtest.h>

#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/bare_scene.h"

namespace {

using corvex::test::AddBareShot;
using corvex::test::BareSceneTest;

using NoteAccessTest = BareSceneTest;

TEST_F(NoteAccessTest, NumbersAreNeverReused) {
    for (int i = 0; i < 3; i++) EXPECT_EQ(app->NewNote(), i);
    RString name;
    for (int i = 0; i < 3; i++) {
        app->GetNoteName(i, name);
        EXPECT_EQ(std::string(name), "Note" + std::to_string(i + 1));
    }
    // Removing index 1 takes Note2 away, so Note3 slides down from index 2. The next note must be
    // Note4: a name built from the count of two would repeat Note3.
    app->KillNote(1);
    EXPECT_EQ(app->NNotes(), 2);
    app->GetNoteName(1, name);
    EXPECT_STREQ(name, "Note3");
    int n = app->NewNote();
    app->GetNoteName(n, name);
    EXPECT_STREQ(name, "Note4");
    EXPECT_GT(app->GetNoteID(n), app->GetNoteID(n - 1));
}

TEST_F(NoteAccessTest, Defaults) {
    SetPrefI(317, 1);
    int n = app->NewNote();
    RString text;
    app->GetNoteText(n, text);
    EXPECT_STREQ(text, "Double-click to enter text");
    EXPECT_EQ(app->GetNoteLocation(n), PoinT(-0.95, -0.95));
    EXPECT_EQ(app->GetNoteShow(n), 1);
    EXPECT_EQ(app->GetNoteShot(n), -1);
    EXPECT_EQ(app->GetNoteStartFrame(n), 0);
    EXPECT_EQ(app->GetNoteEndFrame(n), 0);
    EXPECT_EQ(app->GetNoteColor(n), 0x818283);
    EXPECT_EQ(app->GetNoteStationary(n), 1);
    EXPECT_EQ(app->GetType(kClassNote, n, 52), kNodeTable);
}

TEST_F(NoteAccessTest, ShotIsHeldById) {
    AddBareShot(*app, "", 10);
    ShInt s1 = AddBareShot(*app, "", 10);
    AddBareShot(*app, "", 10);
    int n = app->NewNote();
    app->SetNoteShot(n, s1);
    EXPECT_EQ(app->GetNoteShot(n), 1);
    // The shot before it goes: the note follows its shot to the new index.
    app->Delete(1, kClassShot, 0);
    EXPECT_EQ(app->GetNoteShot(n), 0);
    // Its own shot goes: none.
    app->Delete(1, kClassShot, 0);
    EXPECT_EQ(app->GetNoteShot(n), -1);
    app->SetNoteShot(n, -1);
    // GetNoteShot already gave -1 before the call above, so the stored ID itself is read to show
    // that it is 0.
    EXPECT_EQ(app->GetRUID(kClassNote, n, 5), 0);
    EXPECT_EQ(app->GetNoteShot(n), -1);
}

}  // namespace
