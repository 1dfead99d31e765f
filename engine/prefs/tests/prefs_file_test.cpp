#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "engine/prefs/prefs.h"
#include "engine/prefs/prefs_log.h"
#include "engine/prefs/recent_files.h"
#include "engine/scenedb/scene.h"
#include "testsupport/store_fixtures.h"
#include "testsupport/testsupport.h"

namespace {

using corvex::test::ReadFile;
using corvex::test::WriteFile;

class PrefsFile : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPrefsWithScreen(0);
        factory = std::string(prefs->DumpText());
        path = dir.file("prefs14.dat");
    }

    // The store holds exactly the factory values.
    bool AtFactory() { return std::string(prefs->DumpText()) == factory; }
    bool Logged(const char* words) { return std::string(PrefsLastLog()).find(words) != std::string::npos; }

    corvex::test::TempDir dir;
    std::string factory;
    std::string path;
};

TEST_F(PrefsFile, SavedChangesComeBack) {
    SetPrefI(24, 500);
    SetPrefD(5, 36.0);
    SetPrefS(11, "Blender");
    SetPrefD(489, 0.8);
    SetPrefI(72, 16);
    {
        UndoSuspender hold(prefs);
        prefs->SetI(0x00ABCDEF, kPrefColors, 88);
        prefs->SetS("/my/batch", kPrefFolders, 0);
        prefs->SetS("encoded room", 85, 0);
    }
    prefs_file = path.c_str();
    SetMRU("/b.cxi");
    SetMRU("/a.cxi");
    SetMRUexp("/x.fbx");
    ASSERT_EQ(SavePrefs(), 1);
    std::string saved(prefs->DumpText());
    prefs_file = "";

    ResetPrefsWithScreen(0);
    ASSERT_TRUE(AtFactory());
    ASSERT_EQ(LoadPrefs(path.c_str()), 1);
    EXPECT_EQ(PrefI(24), 500);
    EXPECT_EQ(PrefD(5), 36.0);
    EXPECT_STREQ(PrefS(11), "Blender");
    EXPECT_EQ(PrefD(489), 0.8);
    EXPECT_EQ(PrefI(72), 16);
    EXPECT_EQ(PrefListI(kPrefColors, 88), 0x00ABCDEF);
    EXPECT_STREQ(PrefListS(kPrefFolders, 0), "/my/batch");
    EXPECT_STREQ(PrefListS(85, 0), "encoded room");
    EXPECT_EQ(nMRU(), 2);
    EXPECT_EQ(nMRUexp(), 1);
    EXPECT_EQ(std::string(prefs->DumpText()), saved);
    EXPECT_EQ(prefs->PendingCount(), 0);
}

TEST_F(PrefsFile, UnreadableFilesLeaveFactoryValues) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    Scene s;
    s.SetI(500, 24);
    ASSERT_EQ(s.SaveLevel(path.c_str(), 9), 1);
    std::string good = ReadFile(path);
    const Case cases[] = {
        {"empty", ""},
        {"not gzip", "this is not a preference file at all"},
        {"gzip of garbage", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + "\xff\xff\xff"},
        {"cut in half", good.substr(0, good.size() / 2)},
        {"header only", good.substr(0, 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, c.bytes);
        SetPrefI(24, 7);
        EXPECT_EQ(LoadPrefs(path.c_str()), 0);
        EXPECT_TRUE(AtFactory());
        EXPECT_TRUE(Logged("using factory values")) << PrefsLastLog();
    }
    EXPECT_EQ(LoadPrefs(dir.file("absent.dat").c_str()), 0);
    EXPECT_TRUE(AtFactory());
    EXPECT_EQ(LoadPrefs(nullptr), 0);
    EXPECT_TRUE(AtFactory());
}

// Node-table files whose counts and sizes promise far more than they hold.
TEST_F(PrefsFile, HostileCountsAreRefused) {
    if (!corvex::test::PythonHas({"gzip", "struct"})) GTEST_SKIP() << "no Python peer";
    struct Case {
        const char* name;
        const char* pack;  // Python expression for the uncompressed bytes
    };
    const Case cases[] = {
        {"root count without children", "struct.pack('<i', 60000)"},
        {"list of 2^30-byte elements", "struct.pack('<iiiii', 1, 2, 3, 1 << 30, 0x7fffffff)"},
        {"string datum of 2 GB", "struct.pack('<iii', 1, 5, 0x7fffffff) + b'abc'"},
        {"negative child count", "struct.pack('<iii', 2, 1, -5)"},
        {"datum with negative size", "struct.pack('<iii', 1, 3, -4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        corvex::test::RunPython(std::string("import gzip,struct,sys\n"
                                            "open(sys.argv[1],'wb').write(gzip.compress(") +
                                    c.pack + "))\n",
                                {path});
        SetPrefI(24, 9);
        EXPECT_EQ(LoadPrefs(path.c_str()), 0);
        EXPECT_TRUE(AtFactory());
        EXPECT_TRUE(Logged("using factory values")) << PrefsLastLog();
    }
}

// A file whose gzip check fails still loads (every record was read), but the
// log says its values may be wrong: it is saved again on exit, and then the
// damage would look sound.
TEST_F(PrefsFile, AFailedCheckLoadsWithAWarning) {
    const std::string name(48, 'q');
    SetPrefS(11, name.c_str());
    ASSERT_EQ(prefs->SaveLevel(path.c_str(), 0), 1);
    const std::string bytes = ReadFile(path);
    const size_t at = bytes.find(name);
    ASSERT_NE(at, std::string::npos);
    std::string flipped = bytes, badCheck = bytes;
    flipped[at + 10] = 'r';
    badCheck[badCheck.size() - 6] ^= 1;
    const struct {
        const char* name;
        std::string bytes;
        bool damaged;
    } cases[] = {{"sound", bytes, false}, {"flipped", flipped, true}, {"bad check", badCheck, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, c.bytes);
        EXPECT_EQ(corvex::test::GzipTest(path) != 0, c.damaged);
        const int logs = PrefsLogCount();
        ASSERT_EQ(LoadPrefs(path.c_str()), 1);
        EXPECT_EQ(std::string(PrefS(11)).size(), name.size());
        EXPECT_EQ(PrefsLogCount() > logs && Logged("is damaged: its data do not match its check value"),
                  c.damaged)
            << PrefsLastLog();
    }
}

// Every cut of a real preference file either loads what it holds or leaves the
// factory values; none crashes or half-applies.
TEST_F(PrefsFile, EveryCutOfAFileIsSafe) {
    SetPrefI(24, 321);
    SetPrefS(11, "Cut test");
    ASSERT_EQ(prefs->SaveLevel(path.c_str(), 1), 1);
    std::string bytes = ReadFile(path);
    std::string cut = dir.file("cut.dat");
    int loaded = 0;
    for (size_t n = 0; n < bytes.size(); n += (n < 64 || n + 64 > bytes.size()) ? 1 : 97) {
        WriteFile(cut, bytes.substr(0, n));
        int ok = LoadPrefs(cut.c_str());
        if (ok) {
            loaded++;
            EXPECT_EQ(PrefI(24), 321) << n;
            EXPECT_STREQ(PrefS(11), "Cut test");
        } else {
            EXPECT_TRUE(AtFactory()) << n;
        }
    }
    EXPECT_LT(loaded, 16);  // only cuts inside the gzip trailer still carry all records
}

TEST_F(PrefsFile, WrongValuesFallBackOneByOne) {
    Scene s;
    s.SetI(500, 24);            // good
    s.SetS("two hundred", 28);  // an int preference stored as text
    s.SetD(2.0, 87);            // an int preference stored as a double
    s.SetI(5, 11);              // a text preference stored as an int
    s.SetD(1e9, 5);             // sensor width far outside 0.01 .. 5000
    s.SetD(0.05, 489);          // roto alpha 5% is below its range of 10 .. 100
    s.SetI(17, 72);             // mesh mode 17 is not one of its choices
    s.SetI(-1, 81);             // check boxes take any int
    s.SetD(std::numeric_limits<double>::quiet_NaN(), 22);
    s.SetD(0.5, 116);               // a double preference stored right
    s.SetI(3, 150);                 // an id the engine does not use is ignored
    s.SetI(12, kPrefRecentScenes);  // a list stored as a plain value
    s.SetI(7, kPrefColors);         // the colour list stored as a plain value
    ASSERT_EQ(s.SaveLevel(path.c_str(), 9), 1);

    int before = PrefsLogCount();
    ASSERT_EQ(LoadPrefs(path.c_str()), 1);
    EXPECT_EQ(PrefI(24), 500);
    EXPECT_EQ(PrefD(116), 0.5);
    EXPECT_EQ(PrefI(81), -1);
    EXPECT_EQ(PrefI(28), 200);
    EXPECT_EQ(PrefType(28), 3);
    EXPECT_EQ(PrefI(87), 10);
    EXPECT_STREQ(PrefS(11), "None");
    EXPECT_EQ(PrefD(5), 24.892);
    EXPECT_EQ(PrefD(489), 0.44);
    EXPECT_EQ(PrefI(72), 1048592);
    EXPECT_EQ(PrefD(22), 0.75);
    EXPECT_EQ(PrefType(150), 0);
    EXPECT_EQ(PrefType(kPrefRecentScenes), 1);
    EXPECT_EQ(PrefType(kPrefColors), 2);
    EXPECT_EQ(PrefListI(kPrefColors, 88), 0x303030);
    EXPECT_EQ(PrefsLogCount() - before, 9);
    EXPECT_TRUE(Logged("preference 8 is not a table")) << PrefsLastLog();
}

TEST_F(PrefsFile, BadListEntriesAreDropped) {
    Scene s;
    s.Sprout(kPrefRecentScenes);
    s.SetS("/one.cxi", kPrefRecentScenes, 0);
    s.SetI(4, kPrefRecentScenes, 1);  // not a text
    for (int i = 2; i < 40; i++) s.SetS(("/f" + std::to_string(i)).c_str(), kPrefRecentScenes, i);
    s.Sprout(kPrefFolders);
    s.SetS("/kept/folder", kPrefFolders, 2);
    s.SetD(1.5, kPrefFolders, 3);
    s.SetS("/beyond/the/kinds", kPrefFolders, 20);
    int black = 0;
    s.SetList(kTypeInt, &black, 4, kPrefColors);
    s.SetI(0x112233, kPrefColors, 3);
    s.SetI(static_cast<int>(0xFF000000u), kPrefColors, 4);
    ASSERT_EQ(s.SaveLevel(path.c_str(), 9), 1);

    ASSERT_EQ(LoadPrefs(path.c_str()), 1);
    EXPECT_EQ(nMRU(), 10);  // cut to the maximum
    RString e;
    GetMRU(0, e);
    EXPECT_STREQ(e, "/one.cxi");
    GetMRU(1, e);
    EXPECT_STREQ(e, "/f2");
    EXPECT_STREQ(PrefListS(kPrefFolders, 2), "/kept/folder");
    EXPECT_EQ(std::string(PrefListS(kPrefFolders, 3)), std::string(pref_folder_defaults[3]));
    EXPECT_EQ(PrefCount(kPrefFolders), kPrefFolderCount);
    EXPECT_EQ(PrefListI(kPrefColors, 3), 0x112233);
    EXPECT_EQ(PrefListI(kPrefColors, 4), 0x808080);  // factory colour kept
    EXPECT_EQ(PrefListI(kPrefColors, 88), 0x303030);
}

// A room list whose entries are all of the wrong type once left the user
// with no rooms at all (the factory rooms deleted, nothing put in their
// place) while the log said the factory value was kept. A list with a text
// among them keeps its texts; both say what was refused.
TEST_F(PrefsFile, ARoomListWithoutTextsKeepsTheFactoryRooms) {
    std::vector<std::string> factoryRooms;
    for (int i = 0; i < PrefCount(kPrefRooms); i++) factoryRooms.emplace_back(PrefListS(kPrefRooms, i));
    ASSERT_EQ(factoryRooms.size(), 13u);
    struct Case {
        const char* what;
        bool withText;
        std::vector<std::string> rooms;
    } cases[] = {
        {"only numbers", false, factoryRooms},
        {"a text among numbers", true, {"my room\t"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetPrefsWithScreen(0);
        Scene s;
        s.Sprout(kPrefRooms);
        s.SetI(4, kPrefRooms, 0);
        s.SetD(1.5, kPrefRooms, 1);
        if (c.withText) s.SetS("my room\t", kPrefRooms, 2);
        ASSERT_EQ(s.SaveLevel(path.c_str(), 9), 1);
        ASSERT_EQ(LoadPrefs(path.c_str()), 1);
        std::vector<std::string> rooms;
        for (int i = 0; i < PrefCount(kPrefRooms); i++) rooms.emplace_back(PrefListS(kPrefRooms, i));
        EXPECT_EQ(rooms, c.rooms);
        EXPECT_TRUE(Logged("preference 85 holds entries that are not texts")) << PrefsLastLog();
        EXPECT_EQ(prefs->PendingCount(), 0);
    }
}

}  // namespace
