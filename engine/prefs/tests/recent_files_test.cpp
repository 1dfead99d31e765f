/*
 * Exercises the recent-files lists held in the preference store: order, matching without regard to
 * case, maxima, saving, and behaviour with no store. The fixture gives its tests a reset store and
 * a preference file path in a temporary folder, so a test can load back what an addition wrote.
 * The export and script lists live in the same store as the scene list but follow their own rules
 * for length and saving.
 */
#include "engine/prefs/recent_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/prefs/prefs.h"
#include "engine/prefs/prefs_log.h"
#include "engine/scenedb/scene.h"
#include "testsupport/testsupport.h"

namespace {

std::vector<std::string> Scenes() {
    std::vector<std::string> out;
    RString s;
    for (int i = 0; i < nMRU(); i++) {
        GetMRU(i, s);
        out.emplace_back(s);
    }
    return out;
}

class RecentFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPrefsWithScreen(1920);
        prefs_file = dir.file("prefs14.dat").c_str();
    }
    void TearDown() override { prefs_file = ""; }
    corvex::test::TempDir dir;
};

TEST_F(RecentFiles, NewestFirstAndOnceWhateverTheCase) {
    SetMRU("/shots/a.cxi");
    SetMRU("/shots/b.cxi");
    SetMRU("/SHOTS/A.CXI");
    EXPECT_EQ(Scenes(), (std::vector<std::string>{"/SHOTS/A.CXI", "/shots/b.cxi"}));
    DropMRU("/Shots/b.CXI");
    EXPECT_EQ(Scenes(), (std::vector<std::string>{"/SHOTS/A.CXI"}));
    DropMRU("/not/there.cxi");
    EXPECT_EQ(nMRU(), 1);
    // Editing the list must leave neither pending changes nor an undo step in the store.
    EXPECT_EQ(prefs->PendingCount(), 0);
    EXPECT_EQ(prefs->UndoCount(), 0);

    // The old text shows that an index out of range clears the output instead of leaving it alone.
    RString out("stale");
    GetMRU(5, out);
    EXPECT_STREQ(out, "");
    GetMRU(-1, out);
    EXPECT_STREQ(out, "");
}

TEST_F(RecentFiles, CutToTheMaximum) {
    for (int i = 0; i < 10; i++) SetMRU(("/f" + std::to_string(i) + ".cxi").c_str());
    ASSERT_EQ(nMRU(), 10);
    SetMRU("/f3.cxi");  // already held: only moves to the head
    EXPECT_EQ(nMRU(), 10);
    EXPECT_EQ(Scenes().front(), "/f3.cxi");
    // The order was f9 down to f0; moving f3 to the head leaves f0 last, so f0 is the one the next
    // new path pushes out.
    EXPECT_EQ(Scenes().back(), "/f0.cxi");
    SetMRU("/new.cxi");  // the oldest goes
    EXPECT_EQ(nMRU(), 10);
    EXPECT_EQ(Scenes().back(), "/f1.cxi");

    SetPrefI(kPrefRecentMax, 4);
    EXPECT_EQ(nMRU(), 10);  // lowering the maximum waits for the next addition
    SetMRU("/later.cxi");
    // The list began new, f3, f9, f8 and so on; the addition goes in front, then everything past
    // the fourth entry is cut.
    EXPECT_EQ(Scenes(), (std::vector<std::string>{"/later.cxi", "/new.cxi", "/f3.cxi", "/f9.cxi"}));
}

TEST_F(RecentFiles, MaximumZeroKeepsNothingButStillSaves) {
    SetPrefI(kPrefRecentMax, 0);
    SetMRU("/a.cxi");
    EXPECT_EQ(nMRU(), 0);
    std::string bytes = corvex::test::ReadFile(dir.file("prefs14.dat"));
    EXPECT_GT(bytes.size(), 10u);
    // The file written is the whole store.
    Scene back;
    ASSERT_EQ(back.Load(dir.file("prefs14.dat").c_str()), 1);
    EXPECT_EQ(back.GetI(kPrefRecentMax), 0);
    EXPECT_EQ(back.GetI(24), 200);
}

TEST_F(RecentFiles, SceneListIsSavedOthersAreNot) {
    SetMRUexp("/out/a.ma");
    SetMRUrun("/scripts/x.py");
    // Neither addition writes the file; both paths reach the disk only with the next scene save,
    // which stores everything.
    EXPECT_TRUE(corvex::test::ReadFile(dir.file("prefs14.dat")).empty());
    SetMRU("/s.cxi");
    Scene back;
    ASSERT_EQ(back.Load(dir.file("prefs14.dat").c_str()), 1);
    RString s;
    back.GetRS(s, kPrefRecentScenes, 0);
    EXPECT_STREQ(s, "/s.cxi");
    back.GetRS(s, 33, 0);
    EXPECT_STREQ(s, "/out/a.ma");
}

TEST_F(RecentFiles, ExportAndScriptListsHaveTheirOwnMaxima) {
    for (const char* p : {"/a", "/b", "/c", "/d"}) {
        SetMRUexp(p);
        SetMRUrun(p);
    }
    EXPECT_EQ(nMRUexp(), 3);
    EXPECT_EQ(nMRUrun(), 3);
    RString s;
    GetMRUexp(0, s);
    EXPECT_STREQ(s, "/d");
    GetMRUrun(2, s);
    EXPECT_STREQ(s, "/b");
    // Preference 318 is the script list's maximum; at zero, the next addition empties the list.
    SetPrefI(318, 0);
    SetMRUrun("/e");
    EXPECT_EQ(nMRUrun(), 0);
    EXPECT_EQ(nMRU(), 0);  // the scene list is apart
}

TEST_F(RecentFiles, FailedSaveKeepsTheListAndSaysWhy) {
    // The folder does not exist, so the save fails while the list in memory still changes.
    prefs_file = dir.file("no/such/folder/prefs14.dat").c_str();
    int before = PrefsLogCount();
    SetMRU("/kept.cxi");
    EXPECT_EQ(Scenes(), (std::vector<std::string>{"/kept.cxi"}));
    EXPECT_EQ(PrefsLogCount(), before + 1);
    EXPECT_NE(std::string(PrefsLastLog()).find("not saved"), std::string::npos);
}

TEST(RecentFilesNoStore, NothingHappensWithoutAStore) {
    Scene* keep = prefs;
    prefs = nullptr;
    SetMRU("/a");
    DropMRU("/a");
    EXPECT_EQ(nMRU(), 0);
    prefs = keep;
}

}  // namespace
