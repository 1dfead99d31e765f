/*
 * Checks how a settings row turns the number a user sees into the stored value and back. Reads
 * return the row's stored type code (3, 4 or 5), or 0 for a row without a value, and fill both a
 * number and a text; writes return 1 when taken and 0 when refused. The fixture resets the shared
 * store before each test.
 */
#include "engine/prefs/pref_value.h"

#include <gtest/gtest.h>

#include "engine/prefs/pref_table.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/scene.h"

namespace {

const GUITxSpec& Row(const char* key) { return prefspec[FindInUISpec(key, prefspec, NumPrefSpecs())]; }

class PrefRowValue : public ::testing::Test {
protected:
    void SetUp() override { ResetPrefsWithScreen(1920); }
};

TEST_F(PrefRowValue, NumbersShowThroughTheirScaling) {
    double v;
    RString t;
    EXPECT_EQ(GetPrefRowValue(Row("rotoOverlayAlpha"), &v, &t), 4);
    EXPECT_DOUBLE_EQ(v, 44.0);
    // 60 shown is stored as 60 / 100 = 0.6.
    ASSERT_EQ(SetPrefRowNumber(Row("rotoOverlayAlpha"), 60), 1);
    EXPECT_DOUBLE_EQ(PrefD(489), 0.6);

    EXPECT_EQ(GetPrefRowValue(Row("plnrotstep"), &v, &t), 4);
    EXPECT_NEAR(v, 1.0, 1e-12);
    ASSERT_EQ(SetPrefRowNumber(Row("plnrotstep"), 90), 1);
    EXPECT_NEAR(PrefD(227), 1.5707963267948966, 1e-15);

    EXPECT_EQ(GetPrefRowValue(Row("undoLimit"), &v, &t), 3);
    EXPECT_EQ(v, 200);
    struct Case {
        double shown;
        int stored;
    };
    // Halves go to the even neighbour: 2.5 gives 2, but 3.5 gives 4.
    for (Case c : {Case{2.5, 2}, {3.5, 4}, {7.49, 7}, {-1.5, -2}}) {
        ASSERT_EQ(SetPrefRowNumber(Row("undoLimit"), c.shown), 1);
        EXPECT_EQ(PrefI(24), c.stored) << c.shown;
    }
    // 1e12 does not fit an int, so the write is refused.
    EXPECT_EQ(SetPrefRowNumber(Row("undoLimit"), 1e12), 0);
    // tc_hierr shows percent of a stored fraction and stays a double.
    ASSERT_EQ(SetPrefRowNumber(Row("tc_hierr"), 45), 1);
    EXPECT_DOUBLE_EQ(PrefD(278), 0.45);
    EXPECT_EQ(prefs->PendingCount(), 0);
}

TEST_F(PrefRowValue, TextsAndRowsWithoutValues) {
    double v = 9;
    RString t;
    EXPECT_EQ(GetPrefRowValue(Row("pythonExec"), &v, &t), 5);
    EXPECT_STREQ(t, "/usr/bin/python3");
    // v held 9, so reading a text row must clear the number.
    EXPECT_EQ(v, 0);
    ASSERT_EQ(SetPrefRowText(Row("pythonExec"), "/opt/py"), 1);
    EXPECT_STREQ(PrefS(179), "/opt/py");
    EXPECT_EQ(SetPrefRowNumber(Row("pythonExec"), 3), 0);
    EXPECT_EQ(SetPrefRowText(Row("undoLimit"), "3"), 0);

    EXPECT_EQ(GetPrefRowValue(prefspec[0], &v, &t), 0);  // a section header
    EXPECT_STREQ(t, "");
    EXPECT_EQ(SetPrefRowNumber(Row("solvercalib"), 1), 0);  // an action button
    EXPECT_EQ(SetPrefRowText(prefspec[0], "x"), 0);
}

}  // namespace
