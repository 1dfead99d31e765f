/*
 * Pins down the preference store after a factory reset: types, values, colours, folders, undo
 * state, and the globals copied out of it. Most tests reset the store for a fixed screen width,
 * read it through the Pref accessors, and compare with literals or with the rows of prefspec.
 * Others change values and check what a second reset, a clone, a file round trip or
 * ReloadLivePrefs makes of them. All tests share the global prefs scene, so each one depends on a
 * reset having run first.
 */
#include "engine/prefs/prefs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "engine/prefs/color_prefs.h"
#include "engine/prefs/pref_factory.h"
#include "engine/prefs/pref_table.h"
#include "engine/scenedb/scene.h"
#include "testsupport/testsupport.h"

namespace {

using corvex::test::UserFolder;

// False for a path that does not exist as well as for a plain file, so it can also show that a
// folder was not created.
bool IsDir(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The type code picks the one value field that is compared; the others are fillers. {5, 4, 0,
// 24.892, nullptr} says that preference 5 is a double of 24.892, and its int 0 is not looked at.
struct Expected {
    int id;
    int type;
    int i;
    double d;
    const char* s;
};

// The type is asserted first because the accessors also convert: an int read with PrefD would pass
// as a number. A failed assert leaves only this helper, so the caller's loop goes on to the next
// entry.
void ExpectValue(const Expected& e) {
    SCOPED_TRACE(e.id);
    ASSERT_EQ(PrefType(e.id), e.type);
    if (e.type == 3) {
        EXPECT_EQ(PrefI(e.id), e.i);
    } else if (e.type == 4) {
        // The tolerance grows with the value: 1e-7 at 0, about 1e-5 at 100. This lets
        // single-precision values widened to double match their decimal literals.
        EXPECT_NEAR(PrefD(e.id), e.d, 1e-7 * (1 + std::fabs(e.d)));
    } else {
        EXPECT_STREQ(PrefS(e.id), e.s);
    }
}

class PrefsTest : public ::testing::Test {
protected:
    // The fixed width keeps screen-dependent preferences the same on every machine, and the reset
    // removes what an earlier test wrote to the shared store.
    void SetUp() override { ResetPrefsWithScreen(1920); }
};

// Every described preference reads back with the type its kind stores and its
// row's default, except where the factory value deliberately differs.
TEST_F(PrefsTest, EveryDescribedPreferenceHasItsKindAndDefault) {
    // These ids skip only the comparison with the row's default; their type is still checked.
    const std::set<int> differs = {99, 103, 116, 179, 300, 414, 417, 418, 420, 421, 459};
    int checked = 0;
    for (const GUITxSpec& s : prefspec) {
        int id = s.path[0];
        // Rows with a negative id have no stored preference to look up.
        if (id < 0) continue;
        SCOPED_TRACE(s.attr);
        ASSERT_EQ(PrefType(id), s.StoredType());
        if (differs.count(id)) continue;
        if (s.StoredType() == 5) {
            EXPECT_STREQ(PrefS(id), s.dflt);
        } else {
            double want = std::strtod(s.dflt, nullptr);
            // Defaults are written in the units shown to the user, so the stored value is scaled
            // before comparing: 0.44 times 100 matches a default of 44.
            double shown = PrefD(id) * s.Scaling();
            EXPECT_NEAR(shown, want, 1e-6 * (1 + std::fabs(want)));
        }
        checked++;
    }
    // Counts the rows whose default was really compared, so rows that drop out of the loop by
    // mistake cannot pass unnoticed. It must be updated when a described preference is added,
    // removed or moved into or out of differs.
    EXPECT_EQ(checked, 375);
    const Expected exceptions[] = {
        {99, 5, 0, 0, "Sans Black"}, {103, 5, 0, 0, "Nimbus Sans"}, {179, 5, 0, 0, "/usr/bin/python3"},
        {300, 5, 0, 0, ""},          {414, 3, 1, 0, nullptr},       {417, 5, 0, 0, "NormSupv"},
        {418, 4, 0, 0, nullptr},     {420, 4, 0, 0, nullptr},       {421, 4, 0, 0, nullptr},
        {459, 3, 1252, 0, nullptr},
    };
    for (const Expected& e : exceptions) ExpectValue(e);
}

// Literals are used here instead of the table's defaults, so editing a default in prefspec cannot
// silently change a value that other code depends on.
TEST_F(PrefsTest, FactoryValuesOtherSubsystemsRelyOn) {
    const Expected cited[] = {
        {4, 3, 0, 0, nullptr},         {5, 4, 0, 24.892, nullptr},  {11, 5, 0, 0, "None"},
        {12, 3, 0, 0, nullptr},        {13, 4, 0, 0, nullptr},      {16, 3, 0, 0, nullptr},
        {17, 3, 0, 0, nullptr},        {19, 3, 0, 0, nullptr},      {22, 4, 0, 0.75, nullptr},
        {24, 3, 200, 0, nullptr},      {27, 3, 1, 0, nullptr},      {28, 3, 200, 0, nullptr},
        {32, 3, 1, 0, nullptr},        {34, 4, 0, 0, nullptr},      {35, 4, 0, 0, nullptr},
        {36, 4, 0, 0, nullptr},        {37, 4, 0, 0, nullptr},      {38, 4, 0, 0, nullptr},
        {39, 4, 0, 0, nullptr},        {40, 4, 0, 0, nullptr},      {41, 4, 0, 0, nullptr},
        {42, 4, 0, 5, nullptr},        {45, 3, 1, 0, nullptr},      {48, 4, 0, 15, nullptr},
        {49, 4, 0, 1, nullptr},        {50, 4, 0, 5, nullptr},      {51, 3, 0, 0, nullptr},
        {54, 3, 0, 0, nullptr},        {55, 3, 8, 0, nullptr},      {56, 4, 0, 0.02, nullptr},
        {57, 4, 0, 1, nullptr},        {58, 4, 0, 0.01, nullptr},   {59, 4, 0, 0.01, nullptr},
        {61, 3, 0, 0, nullptr},        {62, 3, 1, 0, nullptr},      {63, 3, 1, 0, nullptr},
        {66, 3, 0, 0, nullptr},        {68, 4, 0, 0.2, nullptr},    {69, 4, 0, 10, nullptr},
        {72, 3, 0x100010, 0, nullptr}, {73, 3, 2, 0, nullptr},      {74, 3, 0, 0, nullptr},
        {75, 3, 1, 0, nullptr},        {76, 3, 0, 0, nullptr},      {77, 3, 4106, 0, nullptr},
        {81, 3, -1, 0, nullptr},       {82, 3, 1, 0, nullptr},      {83, 3, 1, 0, nullptr},
        {84, 3, 0, 0, nullptr},        {86, 3, 0, 0, nullptr},      {114, 3, 0, 0, nullptr},
        {115, 4, 0, 0.4, nullptr},     {199, 3, 1, 0, nullptr},     {209, 3, 1, 0, nullptr},
        {210, 3, 32, 0, nullptr},      {211, 3, 24, 0, nullptr},    {212, 4, 0, 2, nullptr},
        {236, 3, 180, 0, nullptr},     {237, 3, -90, 0, nullptr},   {246, 3, 2, 0, nullptr},
        {248, 3, 0, 0, nullptr},       {249, 3, 10, 0, nullptr},    {251, 3, 0, 0, nullptr},
        {252, 3, 0, 0, nullptr},       {255, 4, 0, 100, nullptr},   {257, 4, 0, 0.15, nullptr},
        {258, 4, 0, 0.25, nullptr},    {273, 3, 12, 0, nullptr},    {274, 4, 0, 4, nullptr},
        {275, 3, 8, 0, nullptr},       {277, 4, 0, 2, nullptr},     {278, 4, 0, 0.3, nullptr},
        {279, 4, 0, 2, nullptr},       {280, 3, 6, 0, nullptr},     {281, 4, 0, 5, nullptr},
        {282, 3, -326, 0, nullptr},    {283, 3, 0, 0, nullptr},     {284, 3, 0, 0, nullptr},
        {298, 3, 1, 0, nullptr},       {315, 3, 0, 0, nullptr},     {317, 3, 0, 0, nullptr},
        {332, 3, 3, 0, nullptr},       {338, 3, 1, 0, nullptr},     {339, 3, 1, 0, nullptr},
        {343, 3, 0, 0, nullptr},       {345, 3, 1, 0, nullptr},     {347, 3, 12, 0, nullptr},
        {348, 3, 100, 0, nullptr},     {349, 3, 5, 0, nullptr},     {355, 4, 0, 0.02, nullptr},
        {356, 4, 0, 0.0005, nullptr},  {357, 4, 0, 0.06, nullptr},  {364, 3, 1, 0, nullptr},
        {365, 3, 1, 0, nullptr},       {366, 4, 0, 0, nullptr},     {367, 4, 0, 0.01, nullptr},
        {368, 4, 0, 0, nullptr},       {369, 4, 0, 0, nullptr},     {370, 4, 0, 0, nullptr},
        {371, 3, 1, 0, nullptr},       {374, 3, 200, 0, nullptr},   {375, 3, 0, 0, nullptr},
        {376, 4, 0, 15, nullptr},      {377, 3, 0, 0, nullptr},     {378, 3, 0, 0, nullptr},
        {383, 3, 1, 0, nullptr},       {384, 3, 1, 0, nullptr},     {385, 4, 0, 0.005, nullptr},
        {386, 3, 1, 0, nullptr},       {387, 3, 0, 0, nullptr},     {388, 3, 0, 0, nullptr},
        {389, 3, 7, 0, nullptr},       {390, 3, 4, 0, nullptr},     {397, 4, 0, 0.002, nullptr},
        {398, 4, 0, 6, nullptr},       {399, 4, 0, 0.005, nullptr}, {400, 4, 0, 0.002, nullptr},
        {401, 4, 0, 0.07, nullptr},    {402, 4, 0, 0.02, nullptr},  {403, 4, 0, 0.01, nullptr},
        {404, 4, 0, 0.2, nullptr},     {405, 5, 0, 0, ""},          {406, 4, 0, 0, nullptr},
        {407, 4, 0, 0, nullptr},       {408, 4, 0, 0, nullptr},     {409, 3, 0, 0, nullptr},
        {410, 3, 0, 0, nullptr},       {411, 3, 0, 0, nullptr},     {416, 3, 1, 0, nullptr},
        {417, 5, 0, 0, "NormSupv"},    {418, 4, 0, 0, nullptr},     {419, 4, 0, 0, nullptr},
        {420, 4, 0, 0, nullptr},       {421, 4, 0, 0, nullptr},     {422, 3, 0, 0, nullptr},
        {423, 3, 0, 0, nullptr},       {447, 3, 1, 0, nullptr},     {459, 3, 1252, 0, nullptr},
        {476, 3, 3, 0, nullptr},       {478, 3, 1, 0, nullptr},     {479, 3, 1, 0, nullptr},
        {480, 3, 1, 0, nullptr},       {481, 3, 1, 0, nullptr},     {490, 4, 0, 0.5, nullptr},
        {491, 4, 0, 1, nullptr},       {492, 3, 0, 0, nullptr},
    };
    for (const Expected& e : cited) ExpectValue(e);

    // Preferences without a description are stored and reset all the same.
    const Expected undescribed[] = {
        {1, 3, 24, 0, nullptr},
        {3, 4, 0, 1.3333333333333333, nullptr},
        {48, 4, 0, 15, nullptr},
        {77, 3, 4106, 0, nullptr},
        {458, 5, 0, 0, "8,0,8,8"},
        {493, 3, -1, 0, nullptr},
        {441, 5, 0, 0, "23.976 24 25 29.97 30 59.94 50 60 119.88 239.76"},
    };
    for (const Expected& e : undescribed) ExpectValue(e);
    // Single-precision values widened, and angles in radians, exactly.
    EXPECT_EQ(PrefD(401), static_cast<double>(0.07f));
    // The comparison is exact: 0.02f widened to double is not the same number as 0.02, and the
    // factory value must be the widened one.
    EXPECT_EQ(PrefD(402), static_cast<double>(0.02f));
    EXPECT_EQ(PrefD(220), 0.017453292519943295);
    EXPECT_EQ(PrefD(227), 0.017453292519943295);
    // 2.5 degrees in radians, where 220 and 227 above hold 1 degree.
    EXPECT_EQ(PrefD(222), 0.04363323129985824);
    EXPECT_EQ(PrefI(477), 10560);
    // Ids with neither a factory value nor a description hold nothing.
    for (int id : {9, 10, 117, 150, 176, 240, 242, 243}) EXPECT_EQ(PrefType(id), 0) << id;
    // Ids that hold nothing have type 0, and reading a negative id gives 0.
    EXPECT_EQ(PrefType(500), 0);
    EXPECT_EQ(PrefI(-1), 0);
}

// Uses no fixture, since each case does its own reset with its own width.
TEST(PrefsReset, ScreenDependentValues) {
    struct Case {
        int width;
        // Each field holds the expected value of the preference whose id is in its name.
        int v30, v53, v94, v456, v340, v362, v363;
    };
    // Going from 1300 to 1920 changes 30, 53, 94 and 456; going on to 3840 changes 340, 362 and
    // 363 instead. A width of 0 gives the same values as 1300.
    const Case cases[] = {
        {1920, 2, 1, 1, 2, 2, 2, 4},
        {3840, 2, 1, 1, 2, 3, 3, 5},
        {1300, 0, 0, 0, 1, 2, 2, 4},
        {0, 0, 0, 0, 1, 2, 2, 4},
    };
    for (const Case& c : cases) {
        ResetPrefsWithScreen(c.width);
        SCOPED_TRACE(c.width);
        EXPECT_EQ(PrefI(30), c.v30);
        EXPECT_EQ(PrefI(53), c.v53);
        EXPECT_EQ(PrefI(94), c.v94);
        EXPECT_EQ(PrefI(456), c.v456);
        EXPECT_EQ(PrefI(340), c.v340);
        EXPECT_EQ(PrefI(362), c.v362);
        EXPECT_EQ(PrefI(363), c.v363);
        // hitlineTOL is a global copy of preference 363, and the reset itself must refresh it,
        // with no separate reload here.
        EXPECT_EQ(hitlineTOL, c.v363);
    }
    // No width is given here, so only the type of a screen-dependent preference is checked, not
    // its value.
    ResetPrefs(1);
    EXPECT_EQ(PrefType(30), 3);
}

TEST_F(PrefsTest, ListsColoursAndFolders) {
    for (int id : {8, 33, 85, 113, 319, 331}) {
        EXPECT_EQ(PrefType(id), 1) << id;
        // The room list starts with the thirteen factory rooms.
        EXPECT_EQ(PrefCount(id), id == 85 ? 13 : 0) << id;
    }
    EXPECT_EQ(PrefType(kPrefColors), 2);
    EXPECT_EQ(PrefCount(kPrefColors), 408);
    std::set<int> named;
    for (const ColorInit& c : cinits) {
        EXPECT_EQ(ColorPref(c.index), c.color) << c.name;
        // Colours use the low 24 bits only; the top byte has to stay clear.
        EXPECT_EQ(c.color & ~0xFFFFFF, 0) << c.name;
        named.insert(c.index);
    }
    EXPECT_EQ(cinits_count, 390u);
    // The set drops duplicates, so a size equal to the number of entries proves that no index is
    // named twice.
    EXPECT_EQ(named.size(), 390u);
    // The gaps in the table: 390 named colours and these 18 make up the 408 entries. Unnamed
    // entries must still exist and read as 0.
    for (int i : {52, 54, 72, 110, 120, 195, 196, 197, 198, 269, 270, 271, 272, 273, 285, 338, 388, 389}) {
        EXPECT_EQ(named.count(i), 0u) << i;
        EXPECT_EQ(ColorPref(i), 0) << i;
    }
    EXPECT_EQ(ColorPref(5000), 0);  // past the end of the list
    const int cited[][2] = {{16, 0x00C000C0}, {34, 0x0000C000},  {35, 0x0000C000},  {50, 0x00C00000},
                            {84, 0x00101010}, {298, 0x00323232}, {380, 0x0000E0E0}, {88, 0x00303030}};
    for (const auto& c : cited) EXPECT_EQ(ColorPref(c[0]), c[1]) << c[0];

    const char* names[kPrefFolderCount] = {"Batch Input",
                                           "Batch Output",
                                           "Images",
                                           "Scene Files",
                                           "Imports",
                                           "Exports",
                                           "Previews",
                                           "Scripts",
                                           "Phase Library",
                                           "Disk Cache",
                                           "Mesh DeDuplication",
                                           "SubImage Upload",
                                           "PrepSet Library"};
    // A null leaf means that the folder has no default and its preference starts as an empty text.
    const char* leaves[kPrefFolderCount] = {
        "BatchIn", nullptr,        nullptr, nullptr,      nullptr,           "ExportOut",     "Previews",
        nullptr,   "PhaseLibrary", nullptr, "MeshDeDupe", "SubImage Upload", "PrepSetLibrary"};
    // Entry 1 is filled in here, so Batch Output does expect a default folder and is not one of
    // the empty ones.
    leaves[1] = "BatchOut";
    ASSERT_EQ(PrefCount(kPrefFolders), kPrefFolderCount);
    for (int i = 0; i < kPrefFolderCount; i++) {
        // Defaults are a leaf below the user folder, such as UserFolder() + "/BatchIn" for entry
        // 0.
        std::string want = leaves[i] ? UserFolder() + "/" + leaves[i] : "";
        EXPECT_STREQ(pref_folder_names[i], names[i]);
        EXPECT_EQ(std::string(pref_folder_defaults[i]), want) << i;
        EXPECT_EQ(std::string(PrefListS(kPrefFolders, i)), want) << i;
        if (leaves[i]) {
            // The reset creates only folders 10 and 12 on disk; the other defaults are just paths.
            // The check therefore needs a user folder in which nothing else has made them.
            EXPECT_EQ(IsDir(want), i == 10 || i == 12) << want;
        }
    }
}

// Compares the store with a clone and with a saved and reloaded file, using the text dump as the
// measure of equality for the whole tree.
TEST_F(PrefsTest, ResetMakesNoUndoRecordsAndSurvivesACopy) {
    EXPECT_EQ(prefs->UndoCount(), 0);
    EXPECT_EQ(prefs->PendingCount(), 0);
    EXPECT_EQ(prefs->undoSuspend, 0);

    Scene copy;
    auto* clone = prefs->Root()->Clone();
    ASSERT_TRUE(clone);
    // SwapRoot hands back the root it replaces, which is deleted here. The clone now belongs to
    // copy and must not be deleted separately.
    delete copy.SwapRoot(clone->AsTab());
    EXPECT_EQ(std::string(copy.DumpText()), std::string(prefs->DumpText()));
    for (const GUITxSpec& s : prefspec) {
        int id = s.path[0];
        if (id < 0) continue;
        ASSERT_EQ(copy.GetSafeType(id), prefs->GetSafeType(id)) << id;
        // Doubles and ints are also compared directly, which does not depend on how many digits
        // the dump prints. Texts are covered by the dump alone.
        if (s.StoredType() == 4) {
            EXPECT_EQ(copy.GetD(id), prefs->GetD(id)) << id;
        } else if (s.StoredType() == 3) {
            EXPECT_EQ(copy.GetI(id), prefs->GetI(id)) << id;
        }
    }

    // Through the preference file and back.
    corvex::test::TempDir dir;
    std::string file = dir.file("prefs14.dat");
    ASSERT_EQ(prefs->SaveLevel(file.c_str(), 9), 1);
    // The external gzip tool must accept the file too, so the test needs that command on the
    // machine.
    EXPECT_EQ(corvex::test::RunCommand("gzip -t '" + file + "'"), 0);
    Scene loaded;
    ASSERT_EQ(loaded.Load(file.c_str()), 1);
    EXPECT_EQ(std::string(loaded.DumpText()), std::string(prefs->DumpText()));
}

// Dirties plain values, a list, a folder and a colour, then expects a reset to give the same dump
// as a store that never held them.
TEST_F(PrefsTest, SecondResetDiscardsEveryChange) {
    SetPrefI(24, 5);
    SetPrefS(11, "Mine");
    SetPrefD(5, 36);
    {
        // Direct writes to the scene would leave undo records; the block ends the suspension
        // before the reset runs.
        UndoSuspender hold(prefs);
        prefs->SetS("x.cxi", kPrefRecentScenes, 0);
        prefs->SetS("/elsewhere", kPrefFolders, 3);
        prefs->SetI(0x123456, kPrefColors, 88);
    }
    // Builds the reference in a brand-new scene. With prefs set to null the reset has to create
    // one, which is dumped and deleted before the changed scene is put back. Without that last
    // step the next reset would work on a deleted scene.
    const std::string factory = [] {
        Scene* keep = prefs;
        prefs = nullptr;
        ResetPrefsWithScreen(1920);
        std::string d(prefs->DumpText());
        delete prefs;
        prefs = keep;
        return d;
    }();
    // The width must match the one used for the reference, because the dump includes the
    // screen-dependent values.
    ResetPrefsWithScreen(1920);
    EXPECT_EQ(std::string(prefs->DumpText()), factory);
    EXPECT_EQ(PrefI(24), 200);
    EXPECT_EQ(PrefCount(kPrefRecentScenes), 0);
    // Folder 3 has no default, so its factory value is empty.
    EXPECT_EQ(std::string(PrefListS(kPrefFolders, 3)), "");
    EXPECT_EQ(ColorPref(88), 0x303030);
}

// SetPrefI, SetPrefD and SetPrefS must not show up as something the user can undo.
TEST_F(PrefsTest, EngineWritesLeaveNoUndoRecords) {
    SetPrefI(344, 0);
    SetPrefD(116, 2.5);
    SetPrefS(11, "x");
    EXPECT_EQ(prefs->PendingCount(), 0);
    EXPECT_EQ(prefs->UndoCount(), 0);
    EXPECT_EQ(PrefI(344), 0);
    // A recorded write for contrast.
    prefs->SetI(1, 344);
    // Calling the scene directly without an UndoSuspender leaves one pending record. Note that
    // SetI takes the value first and the id second, the reverse of SetPrefI.
    EXPECT_EQ(prefs->PendingCount(), 1);
}

// Some preferences are mirrored in plain globals. The first block checks that the reset filled
// them, the rest that later writes reach them only through ReloadLivePrefs.
TEST_F(PrefsTest, LiveCopiesFollowReload) {
    EXPECT_EQ(read1FAtATime, 1);
    EXPECT_EQ(readerThreading, 2);
    EXPECT_EQ(maya_navigation, -1);
    EXPECT_EQ(linux_title_fudge, 22);
    EXPECT_EQ(linux_y_fudge, 2);
    EXPECT_EQ(check_glerrs, 1);
    EXPECT_EQ(gTwoSided, 1);
    EXPECT_EQ(enable_vertex_buffer_objects, 1);

    SetPrefI(70, 0);
    SetPrefI(191, 1);
    SetPrefI(21, 1);
    SetPrefI(47, 1);
    SetPrefI(102, -1);
    SetPrefI(195, 1);
    SetPrefI(207, 1);
    SetPrefI(215, 1);
    SetPrefI(381, 1);
    SetPrefI(334, -7);
    EXPECT_EQ(read1FAtATime, 1);  // not until the reload
    // Until this call the store and the globals disagree; code that changes one of these
    // preferences has to reload before the new value takes effect.
    ReloadLivePrefs();
    EXPECT_EQ(read1FAtATime, 0);
    EXPECT_EQ(readerThreading, 1);
    EXPECT_EQ(dont_use_middle, 1);
    EXPECT_EQ(click_on_off, 1);
    EXPECT_EQ(dpimode, -1);
    EXPECT_EQ(crush_disk_cache, 1);
    EXPECT_EQ(city_models, 1);
    EXPECT_EQ(draw_trackers_as_X, 1);
    EXPECT_EQ(raw_caching, 1);
    EXPECT_EQ(linux_title_fudge, -7);

    struct Keys {
        int pos, rot, want;
    };
    // The key type is a bit mask built from two preferences: 324 adds the low three bits (7) and
    // 325 the next three (56), so both together give 63.
    for (Keys k : {Keys{1, 1, 63}, {0, 1, 56}, {1, 0, 7}, {0, 0, 0}}) {
        SetPrefI(324, k.pos);
        SetPrefI(325, k.rot);
        ReloadLivePrefs();
        EXPECT_EQ(xfkey_default_keytype, k.want) << k.pos << k.rot;
    }
}

// Covers the automatic size, its conversion to bytes and the rule that a size set by the user is
// kept.
TEST_F(PrefsTest, RamCacheSize) {
    EXPECT_DOUBLE_EQ(AutoRamCacheGB(16ull << 30), 9.6);
    // The limit is cut to whole mebibytes: 9.6 * 1024 = 9830.4 becomes 9830.
    EXPECT_EQ(RamCacheLimitBytes(AutoRamCacheGB(16ull << 30)), 9830ll << 20);
    EXPECT_DOUBLE_EQ(AutoRamCacheGB(8ull << 30), 4.8);
    EXPECT_DOUBLE_EQ(AutoRamCacheGB(1ull << 30), 0.6);
    EXPECT_EQ(RamCacheLimitBytes(0), 0);

    // The factory 0 asked for an automatic size: 60% of this machine's memory.
    double chosen = PrefD(kPrefRamCacheGB);
    // The automatic size is written back to the preference, so the factory 0 can no longer be read
    // after a reset.
    EXPECT_GT(chosen, 0);
    // The size is a multiple of 0.05. std::remainder measures the distance to the nearest
    // multiple, so a value a hair below one gives almost 0, where fmod would give almost 0.05.
    EXPECT_NEAR(std::remainder(chosen, 0.05), 0, 1e-9);
    EXPECT_EQ(RequestedRamCacheLimit(), RamCacheLimitBytes(chosen));

    SetPrefD(kPrefRamCacheGB, 2.5);
    ReloadLivePrefs();
    // A size other than 0 is taken as the user's choice and survives the reload; 2.5 * 1024 = 2560
    // mebibytes.
    EXPECT_EQ(PrefD(kPrefRamCacheGB), 2.5);
    EXPECT_EQ(RequestedRamCacheLimit(), 2560ll << 20);
    EXPECT_EQ(prefs->PendingCount(), 0);
}

// Bad ids, indexes and types give an empty text or 0, so callers can read without checking first.
TEST_F(PrefsTest, TableAccessorsRefuseWhatIsNotThere) {
    EXPECT_EQ(std::string(PrefListS(kPrefRecentScenes, 0)), "");
    EXPECT_EQ(std::string(PrefListS(kPrefRecentScenes, -1)), "");
    EXPECT_EQ(std::string(PrefListS(24, 0)), "");  // not a table
    EXPECT_EQ(PrefListI(kPrefColors, 88), 0x303030);
    EXPECT_EQ(PrefListI(24, 0), 0);
    EXPECT_EQ(PrefCount(24), 0);
    EXPECT_EQ(std::string(PrefS(24)), "");  // an int is no text
    EXPECT_EQ(PrefD(24), 200.0);            // but reads as a number
    EXPECT_EQ(PrefI(22), 0);                // 0.75 truncated
}

// Consent to send crash reports and usage data is never assumed: the factory
// value says the user has not been asked, and so does the row's default.
TEST_F(PrefsTest, UploadConsentStartsNotAsked) {
    EXPECT_EQ(PrefI(499), -1);
    // The row is found by position, so rows added or removed ahead of it shift it. The assert on
    // the id catches that before the wrong row's texts are compared.
    const GUITxSpec& row = prefspec[403];
    ASSERT_EQ(row.path[0], 499);
    EXPECT_STREQ(row.attr, "uploadConsent");
    EXPECT_STREQ(row.dflt, "-1");
}

}  // namespace
