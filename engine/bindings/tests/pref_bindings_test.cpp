// The preference bindings through the interpreter, checked against the
// preference store and the tables they describe.

#include "engine/bindings/pref_bindings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "engine/bindings/tests/script_scene_test.h"
#include "engine/lens/cali_manager.h"
#include "engine/prefs/color_prefs.h"
#include "engine/prefs/pref_table.h"
#include "engine/prefs/prefs_log.h"
#include "engine/prep/color_map_manager.h"
#include "engine/scenedb/node.h"
#include "engine/scenedb/scene.h"
#include "testsupport/testsupport.h"

namespace pref_bindings_test {
namespace {

using namespace corvex;

constexpr int kPrefOverlayAlpha = 489;  // a double shown at scale 100
constexpr int kPrefFontSize = 100;      // an int at scale 1
constexpr int kPrefFontName = 99;       // a string

std::string RunError(int line, const std::string& msg) {
    return "Run-time error, line " + std::to_string(line) + ", " + msg + "\n";
}

// Finds the record for an attribute name, skipping records without one, since strcmp cannot take
// null. It returns -1 for an unknown name, which must not be used as an index into prefspec.
int RecordOf(const char* key) {
    for (int i = 0; i < NumPrefSpecs(); ++i)
        if (prefspec[i].attr && !std::strcmp(prefspec[i].attr, key)) return i;
    return -1;
}

class PrefBindingTest : public test::ScriptSceneTest {
protected:
    void TearDown() override {
        // The base class takes the scene down first, then the preferences return to their
        // defaults. The store is shared, so values written by one test would otherwise reach the
        // next.
        ScriptSceneTest::TearDown();
        ResetPrefs(0);
    }
    test::ScriptRun Run(const std::string& text) { return test::RunScript(fz, text); }
};

TEST_F(PrefBindingTest, DescribedPreferencesConvertByTheirScaling) {
    // The constants are plain numbers, so their types are confirmed first. If the table were
    // renumbered, the test would stop here and not fail on a puzzling value.
    ASSERT_EQ(PrefType(kPrefOverlayAlpha), kTypeDouble);
    ASSERT_EQ(PrefType(kPrefFontSize), kTypeInt);
    ASSERT_EQ(PrefType(kPrefFontName), kTypeString);
    // At scale 100 the script sees 0.37 * 100. The expected value below is computed the same way,
    // so exact comparison works despite rounding.
    SetPrefD(kPrefOverlayAlpha, 0.37);
    const int undoBefore = prefs->undoSuspend;
    const test::ScriptRun run =
        Run("shown = Pref.rotoOverlayAlpha\n"
            "Pref.rotoOverlayAlpha = shown\n"
            "p = Pref[\"rotoOverlayAlpha\"]\n"
            "byElem = p.value\n"
            "Pref.fontsize = 2.6\n"
            "Pref.fontname = 12\n"
            "none = Pref.noSuchPreference\n"
            "cfg = p.config\n"
            "lbl = p.name\n"
            "dflt = p.default\n"
            "grp = p.group\n"
            "kind = p.kind\n"
            "key = p.attr\n"
            "count = 0\n"
            "for (q in Pref)\n"
            "  count = count + 1\n"
            "end\n"
            "Pref.noSuchPreference = 4");
    ASSERT_TRUE(run.parsed) << (run.messages.empty() ? "" : run.messages.front());
    EXPECT_EQ(Num("shown"), 0.37 * 100);
    EXPECT_EQ(Num("byElem"), 0.37 * 100);
    // Read and written back: the stored value is what it was.
    EXPECT_EQ(PrefD(kPrefOverlayAlpha), 0.37);
    // An int preference rounds to the nearest whole number, so 2.6 becomes 3 where cutting off the
    // fraction would give 2.
    EXPECT_EQ(PrefI(kPrefFontSize), 3);
    EXPECT_STREQ(PrefS(kPrefFontName), "12");
    // Reading a key that no record has gives null without a message, and only writing to one is
    // refused.
    EXPECT_TRUE(Empty("none"));
    const GUITxSpec& r = prefspec[RecordOf("rotoOverlayAlpha")];
    EXPECT_EQ(Str("cfg"), r.config);
    EXPECT_EQ(Str("lbl"), r.name);
    EXPECT_EQ(Str("dflt"), r.dflt);
    EXPECT_EQ(Str("grp"), r.group);
    EXPECT_EQ(Num("kind"), r.kind);
    EXPECT_EQ(Str("key"), "rotoOverlayAlpha");
    EXPECT_EQ(Num("count"), 420);
    // Only the write of a key no record has is an error.
    // at the line of the binding (the global list's, 0); the interpreter
    // adds its own word on the failed assignment.
    ASSERT_EQ(run.messages.size(), 2u);
    EXPECT_EQ(run.messages[0], RunError(0, "No such attribute"));
    EXPECT_EQ(run.messages[1], RunError(18, "Can't assign to this object"));
    // The bindings' writes must leave the undo suspension at the depth they found it.
    EXPECT_EQ(prefs->undoSuspend, undoBefore);
}

TEST_F(PrefBindingTest, PreferenceElementsRefuseWhatTheyDoNotHave) {
    // Each case is a short script and the error text it must cause. Together with the loop count
    // of 420 above, the first two fix the valid indices of Pref as 1 to 420. The cases with a null
    // error show that a fractional index is accepted.
    struct Case {
        const char* line;
        const char* error;  // null: none
    } cases[] = {
        {"x = Pref[0]", "object index out of range"},
        {"x = Pref[421]", "object index out of range"},
        {"x = Pref[1].nothing", "No such attribute"},
        {"x = Pref[3]\nx.attr = 5", "No such attribute"},
        {"x = Pref[5]\nx.value = null", "Can't assign to this object"},
        {"x = Pref[1]\nx.value = 4", "No such attribute"},  // a section header holds no value
        {"x = Pref[1.4]\ny = x.value", nullptr},
        {"x = Pref[7]", nullptr},
        {"x = ColorPref[391]", "object index out of range"},
        {"x = ColorPref[1].nothing", "No such attribute"},
        {"x = FolderPref[14]", "object index out of range"},
        {"x = FolderPref[0]", "object index out of range"},
        {"x = FolderPref[1]\nx.name = 3", "No such attribute"},
        {"x = Pref[3]", nullptr},
        {"x = Pref.ClearArray()", "Call, but not a function, or no member functions"},
        {"x = Pref.GetCountFromArray(null)", "Call, but not a function, or no member functions"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The same interpreter runs all the cases, so its error count is cleared before each one.
        fz->errorCount = 0;
        const test::ScriptRun run = Run(c.line);
        ASSERT_TRUE(run.parsed);
        if (c.error) {
            ASSERT_FALSE(run.messages.empty());
            // Looks for the text inside the message, because the line number in front of it
            // differs between cases.
            EXPECT_NE(run.messages[0].find(c.error), std::string::npos) << run.messages[0];
            // The binding's own message first; a null value has none.
            EXPECT_LE(run.messages.size(), 2u);
        } else {
            // The text after << is evaluated only when the check fails, so front() is not called
            // on an empty list. The same form is used in the tests below.
            EXPECT_TRUE(run.messages.empty()) << run.messages.front();
        }
    }
    fz->errorCount = 0;
    // A section header's value reads as the empty string.
    ASSERT_EQ(prefspec[0].kind, kGUIHeader);
    Run("h = Pref[1].value");
    EXPECT_EQ(Str("h"), "");
    // Record 4 is Pref[5], to which a case above tried to assign null. The refused write must have
    // left the default, whose text is converted to a number for the comparison.
    EXPECT_EQ(PrefI(prefspec[4].path[0]), std::atoi(prefspec[4].dflt));
}

TEST_F(PrefBindingTest, ListPreferenceMethods) {
    // A known text in a preference that is no table, to show that the script's ClearArray(99) does
    // not touch it.
    SetPrefS(kPrefFontName, "Sans");
    // The recent scenes: a table of texts.
    {
        // Keeps the setup out of undo. The inner block ends the suspension before the script runs.
        UndoSuspender quiet(prefs);
        prefs->SetS("/a.cvx", kPrefRecentScenes, 0);
        prefs->SetS("/b.cvx", kPrefRecentScenes, 1);
    }
    // The script addresses this same list by the literal 8, so it should also find two entries.
    ASSERT_EQ(PrefCount(kPrefRecentScenes), 2);
    const int colours = PrefCount(kPrefColors);
    ASSERT_GT(colours, 0);
    const test::ScriptRun run =
        Run("n = Pref.GetCountFromArray(8)\n"
            "second = Pref.GetStringFromArray(8, 2)\n"
            "zero = Pref.GetStringFromArray(8, 0)\n"
            "Pref.SetStringFromArray(8, 3, \"/c.cvx\")\n"
            "Pref.SetStringFromArray(8, 0, \"/whole\")\n"
            "Pref.SetStringFromArray(8, 100000, \"/far\")\n"
            "n3 = Pref.GetCountFromArray(8)\n"
            "Pref.ClearArray(0)\n"
            "Pref.ClearArray(99)\n"
            "Pref.ClearArray(8)\n"
            "n0 = Pref.GetCountFromArray(8)\n"
            "Pref.ClearArray(8)\n");
    ASSERT_TRUE(run.parsed);
    EXPECT_TRUE(run.messages.empty()) << run.messages.front();
    EXPECT_EQ(Num("n"), 2);
    // List positions count from 1 in the script, so 2 is the entry stored at 1 above. Position 0
    // names no entry and reads as an empty text.
    EXPECT_EQ(Str("second"), "/b.cvx");
    EXPECT_EQ(Str("zero"), "");
    // Writing at 3, one past the two entries, appended a third. The writes at 0 and 100000 were
    // ignored without a message, so the list neither changed as a whole nor grew to the far
    // position.
    EXPECT_EQ(Num("n3"), 3);
    EXPECT_EQ(Num("n0"), 0);
    // Clearing empties the list but keeps it a table, so the second ClearArray on the empty list
    // is quiet as well.
    EXPECT_EQ(PrefType(kPrefRecentScenes), kNodeTable);
    // The colour list holds ints, and a string preference is no table.
    EXPECT_EQ(PrefCount(kPrefColors), colours);
    EXPECT_STREQ(PrefS(kPrefFontName), "Sans");
}

// The store goes to the preference file and reads back; a file that cannot be
// written is told to the script (0) and to the log, as the recent-file list's
// own saves are.
TEST_F(PrefBindingTest, SaveWritesThePreferenceFileOrSaysItDidNot) {
    // Puts the global path back when the test ends, also when a failed ASSERT leaves it early.
    // Otherwise later saves would go to the temporary folder.
    struct KeepFile {
        RString path = prefs_file;
        ~KeepFile() { prefs_file = path; }
    } keep;
    test::TempDir dir;
    SetPrefS(kPrefFontName, "Saved Sans");
    prefs_file = dir.file("prefs14.dat").c_str();
    test::ScriptRun run = Run("saved = Pref.Save()\n");
    ASSERT_TRUE(run.parsed);
    EXPECT_TRUE(run.messages.empty()) << run.messages.front();
    EXPECT_EQ(Num("saved"), 1);
    // The file is loaded into a separate scene, so the font name must have come from the disk and
    // not from the store in memory.
    Scene back;
    ASSERT_EQ(back.Load(dir.file("prefs14.dat").c_str()), 1);
    RString font;
    back.GetRS(font, kPrefFontName);
    EXPECT_STREQ(font, "Saved Sans");

    // A folder that is a regular file takes no preference file.
    test::WriteFile(dir.file("plain"), "x");
    // The parent "plain" is a file, so nothing can be created beneath it, whatever the user's
    // permissions are.
    prefs_file = dir.file("plain/prefs14.dat").c_str();
    const int logged = PrefsLogCount();
    run = Run("unsaved = Pref.Save()\n");
    ASSERT_TRUE(run.parsed);
    EXPECT_EQ(Num("unsaved"), 0);
    // Exactly one new log entry, counted from just before the save, so that entries from earlier
    // work do not matter.
    EXPECT_EQ(PrefsLogCount(), logged + 1);
    const std::string line = PrefsLastLog();
    EXPECT_NE(line.find("preferences not saved to \"" + dir.file("plain/prefs14.dat") + "\""),
              std::string::npos)
        << line;
}

TEST_F(PrefBindingTest, ColourPreferences) {
    // Row 17 of the table is number 18 to the script. ByKind takes the row's own index value
    // instead, which need not equal its position.
    const ColorInit& row = cinits[17];
    ValidateColorCache();
    const test::ScriptRun run = Run("c = ColorPref.ByKind(" + std::to_string(row.index) +
                                    ")\n"
                                    "desc = c.description\n"
                                    "idx = c.index\n"
                                    "kind = c.kind\n"
                                    "dflt = c.default\n"
                                    "before = c.color\n"
                                    "c.color = 255.4\n"
                                    "after = c.color\n"
                                    "missing = ColorPref.ByKind(100000)\n"
                                    "named = ColorPref[\"" +
                                    std::string(row.name) +
                                    "\"]\n"
                                    "namedIdx = named.index\n"
                                    "n = 0\n"
                                    "for (q in ColorPref)\n"
                                    "  n = n + 1\n"
                                    "end\n"
                                    "c.color = null");
    ASSERT_TRUE(run.parsed);
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_EQ(run.messages[0], RunError(16, "Can't assign to this object"));
    EXPECT_EQ(Str("desc"), row.name);
    EXPECT_EQ(Num("idx"), 18);
    EXPECT_EQ(Num("kind"), row.index);
    EXPECT_EQ(Num("dflt"), row.color);
    EXPECT_EQ(Num("before"), row.color);
    // Written as 255.4 and held as the whole number 255.
    EXPECT_EQ(Num("after"), 255);
    EXPECT_EQ(ColorPref(row.index), 255);
    // The 3-D views' float colour follows: pure red.
    const float* rgb = PrefCVector(row.index);
    // Red is in the lowest byte of the packed colour, so 255 means full red with green and blue at
    // 0, or 1, 0, 0 as floats.
    EXPECT_EQ(rgb[0], 1.0f);
    EXPECT_EQ(rgb[1], 0.0f);
    EXPECT_EQ(rgb[2], 0.0f);
    EXPECT_TRUE(Empty("missing"));
    // At most 18, not exactly 18: a lookup by name may stop at an earlier row that has the same
    // name.
    EXPECT_LE(Num("namedIdx"), 18);
    // The loop visits 390 rows, in line with the case above in which ColorPref[391] is out of
    // range.
    EXPECT_EQ(Num("n"), 390);
}

TEST_F(PrefBindingTest, FolderPreferences) {
    // The last two lines check that an unknown folder name gives null without a message and that
    // 3.0 is accepted as an index.
    const test::ScriptRun run =
        Run("f = FolderPref[3]\n"
            "nm = f.name\n"
            "dflt = f.default\n"
            "idx = f.index\n"
            "f.value = \"/renders\"\n"
            "v = f.value\n"
            "g = FolderPref[\"" +
            std::string(static_cast<const char*>(pref_folder_names[5])) +
            "\"]\n"
            "gi = g.index\n"
            "none = FolderPref[\"no such folder\"]\n"
            "bad = FolderPref[3.0]\n");
    ASSERT_TRUE(run.parsed);
    EXPECT_TRUE(run.messages.empty()) << run.messages.front();
    EXPECT_EQ(Str("nm"), static_cast<const char*>(pref_folder_names[2]));
    EXPECT_EQ(Str("dflt"), static_cast<const char*>(pref_folder_defaults[2]));
    EXPECT_EQ(Num("idx"), 3);
    EXPECT_EQ(Str("v"), "/renders");
    // Folder 3 of the script is entry 2 of the stored list, so the write must arrive there.
    EXPECT_STREQ(PrefListS(kPrefFolders, 2), "/renders");
    // The name is taken from position 5 of the table, which is number 6 in the script.
    EXPECT_EQ(Num("gi"), 6);
    EXPECT_TRUE(Empty("none"));
}

TEST_F(PrefBindingTest, ColourMapAndLensPresetNames) {
    // The manager is created here if nothing has done so yet, since the test uses it directly.
    if (!colormap_manager) InitColorMapManager();
    test::TempDir dir;
    const std::string path = dir.file("identity.cube");
    // The smallest useful cube, two steps per axis and so 2 * 2 * 2 = 8 rows with red changing
    // fastest. Each output equals its input, so the map changes no colour.
    test::WriteFile(path, "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
    colormap_manager->UpdateColorMap(path.c_str());
    const int maps = colormap_manager->NColorMap();
    // The script reads m[1], so at least one map must be loaded. The file written above provides
    // it.
    ASSERT_GT(maps, 0);
    // Without a lens manager the expected number of presets is 0, and the script's loop must then
    // run no times.
    const int lenses = cali_manager ? cali_manager->NLens() : 0;
    const test::ScriptRun run =
        Run("m = Scene.colorMaps\n"
            "first = m[1]\n"
            "n = 0\n"
            "for (q in m)\n"
            "  n = n + 1\n"
            "end\n"
            "l = Scene.lensPresets\n"
            "ln = 0\n"
            "for (q in l)\n"
            "  ln = ln + 1\n"
            "end\n"
            "past = m[" +
            std::to_string(maps + 1) + "]");
    ASSERT_TRUE(run.parsed);
    RString name;
    colormap_manager->GetColorMapName(0, name);
    EXPECT_EQ(Str("first"), static_cast<const char*>(name));
    EXPECT_EQ(Num("n"), maps);
    EXPECT_EQ(Num("ln"), lenses);
    ASSERT_EQ(run.messages.size(), 1u);
    // One past the last map is an error. It stands on the script's final line, after both loops
    // have done their counting.
    EXPECT_EQ(run.messages[0], RunError(12, "object index out of range"));
}

}  // namespace
}  // namespace pref_bindings_test
