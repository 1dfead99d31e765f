// The lookup-table manager: sharing by name, rereads, the sorted list, and
// which files a name may open.
#include "engine/prep/color_map_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "engine/prep/color_map.h"
#include "testsupport/testsupport.h"

using corvex::test::TempDir;
using corvex::test::UserFolder;
using corvex::test::WriteFile;

namespace {

// A size of 2 means 2 x 2 x 2 = 8 rows. Each row holds v in red and zero elsewhere, so
// gridFloat[0] reads back v and tells which version of a file was loaded.
std::string Grid2(double v) {
    std::string s = "LUT_3D_SIZE 2\n";
    for (int i = 0; i < 8; i++) s += std::to_string(v) + " 0 0\n";
    return s;
}

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        luts = UserFolder() + "/LUTs";
        std::filesystem::create_directories(luts);
    }
    std::string Lut(const std::string& name, double v = 0.5) {
        std::string path = luts + "/" + name;
        WriteFile(path, Grid2(v));
        return path;
    }
    std::string luts;
    // The test framework builds a new fixture for each test, so the list starts empty and the
    // counts and indices below are exact.
    ColorMapManager manager;
};

TEST_F(ManagerTest, PathsInsideTheLookupTableFolderAreSharedByName) {
    EXPECT_EQ(manager.GetColorMap(""), nullptr);
    // b is loaded before a, so finding a at index 0 further down can only come from sorting, not
    // from load order.
    const std::string b = Lut("b.cube"), a = Lut("a.cube");
    ColorMap* first = manager.GetColorMap(b.c_str());
    ASSERT_TRUE(first);
    EXPECT_EQ(manager.NColorMap(), 1);
    EXPECT_STREQ(first->title, b.c_str());
    // One reference belongs to the manager's list and one to the caller, who must release it.
    EXPECT_EQ(first->refCount, 2);
    ColorMap* again = manager.GetColorMap(b.c_str());
    EXPECT_EQ(again, first);  // read once
    EXPECT_EQ(first->refCount, 3);
    ColorMap* other = manager.GetColorMap(a.c_str());
    ASSERT_TRUE(other);
    RString name;
    manager.GetColorMapName(0, name);
    EXPECT_STREQ(name, a.c_str());  // sorted by title
    manager.GetColorMapName(2, name);
    EXPECT_STREQ(name, "");
    manager.GetColorMapName(-1, name);
    EXPECT_STREQ(name, "");
    // first and again are the same pointer, but each get added a reference, so each needs its own
    // release.
    first->Release();
    again->Release();
    other->Release();
}

// A scene file names the table: outside the lookup-table folders nothing is opened.
TEST_F(ManagerTest, NamesOutsideTheFoldersAreNotOpened) {
    TempDir elsewhere;
    const std::string outside = elsewhere.file("x.cube");
    WriteFile(outside, Grid2(0.25));
    EXPECT_EQ(manager.GetColorMap(outside.c_str()), nullptr);
    EXPECT_EQ(manager.NColorMap(), 0);
    // The copy sits one level above the LUTs folder. The name tried next still begins with that
    // folder's path, so comparing prefixes alone would let it through.
    std::filesystem::copy_file(outside, UserFolder() + "/x.cube");
    EXPECT_EQ(manager.GetColorMap((luts + "/../x.cube").c_str()), nullptr);
    // The link itself lies inside the folder; it is refused because of where it points.
    std::filesystem::create_symlink(outside, luts + "/link.cube");
    EXPECT_EQ(manager.GetColorMap((luts + "/link.cube").c_str()), nullptr);
    // Loading by path (a deliberate choice) lists it; then the name is found.
    EXPECT_EQ(manager.UpdateColorMap(outside.c_str()), 0);
    ColorMap* m = manager.GetColorMap(outside.c_str());
    ASSERT_TRUE(m);
    EXPECT_FLOAT_EQ(m->gridFloat[0], 0.25f);
    m->Release();
}

TEST_F(ManagerTest, UpdatesByPathAndByIndex) {
    const std::string c = Lut("c.cube", 0.1), d = Lut("d.cube", 0.2);
    // The result is the map's index in the sorted list. d is alone at 0, then c sorts ahead of it
    // and also gets 0, moving d to 1.
    EXPECT_EQ(manager.UpdateColorMap(d.c_str()), 0);
    EXPECT_EQ(manager.UpdateColorMap(c.c_str()), 0);
    ColorMap* held = manager.GetColorMap(d.c_str());
    ASSERT_TRUE(held);
    // Same path again: the same place, a new map; holders keep the old one.
    WriteFile(d, Grid2(0.9));
    EXPECT_EQ(manager.UpdateColorMap(d.c_str()), 1);
    EXPECT_FLOAT_EQ(held->gridFloat[0], 0.2f);
    ColorMap* fresh = manager.GetColorMap(d.c_str());
    EXPECT_NE(fresh, held);
    EXPECT_FLOAT_EQ(fresh->gridFloat[0], 0.9f);
    fresh->Release();
    held->Release();

    EXPECT_EQ(manager.UpdateColorMap(1), 1);
    EXPECT_EQ(manager.UpdateColorMap(7), -1);
    // c is at index 0. Its failed reread drops the entry instead of keeping the old map, so the
    // count falls from 2 to 1.
    std::filesystem::remove(c);
    EXPECT_EQ(manager.UpdateColorMap(0), -1);  // vanished: removed
    EXPECT_EQ(manager.NColorMap(), 1);
    // A path that was never listed and can't be read adds no entry.
    EXPECT_EQ(manager.UpdateColorMap((luts + "/none.cube").c_str()), -1);
    EXPECT_EQ(manager.NColorMap(), 1);
}

TEST_F(ManagerTest, RescanListsUnreadMapsReadOnFirstUse) {
    const std::string e = Lut("e.3dl"), f = Lut("f.cube", 0.3);
    // Replaces the cube text that Lut wrote with the syntax of this extension: two code values in
    // the header, then 8 rows.
    WriteFile(e, "0 4095\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n4095 4095 4095\n");
    // The third file doesn't exist, hence two maps. Sorting by the entry names would put alpha
    // first, but the titles come from the paths.
    ColorListEntry entries[3] = {
        {"zeta", e.c_str()}, {"alpha", f.c_str()}, {"gone", (luts + "/gone.cube").c_str()}};
    // UpdatedMaps takes its input from colorList, not from an argument; freeing the list
    // afterwards keeps these entries out of later tests.
    for (ColorListEntry& x : entries) colorList.Append(&x);
    manager.UpdatedMaps();
    colorList.Free();
    ASSERT_EQ(manager.NColorMap(), 2);
    RString name;
    manager.GetColorMapName(0, name);
    EXPECT_STREQ(name, "e");  // the base name of the path
    // A bare title is enough here, since the rescan has already listed it.
    ColorMap* m = manager.GetColorMap("f");
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->Unread());
    EXPECT_FLOAT_EQ(m->gridFloat[0], 0.3f);
    m->Release();
}

// Readers of the list and writers of it on other threads.
TEST_F(ManagerTest, ListReadersAndWritersRunTogether) {
    std::string paths[6];
    for (int i = 0; i < 6; i++) paths[i] = Lut("t" + std::to_string(i) + ".cube", 0.1 * i);
    // The lambda borrows paths and manager by reference, so the thread must be joined before
    // either goes away.
    std::thread writer([&] {
        for (int round = 0; round < 20; round++)
            for (const std::string& p : paths) manager.UpdateColorMap(p.c_str());
    });
    for (int k = 0; k < 2000; k++) {
        // n may be out of date by the next call, but the files stay in place and the list only
        // grows, so n - 1 remains valid. With n at 0 the index is -1 and the name is empty, hence
        // the guard.
        int n = manager.NColorMap();
        RString name;
        manager.GetColorMapName(n - 1, name);
        if (n > 0) {
            EXPECT_GT(name.Len(), 0);
        }
    }
    writer.join();
    // Twenty rounds over six paths replace entries and leave no duplicates.
    EXPECT_EQ(manager.NColorMap(), 6);
}

}  // namespace
