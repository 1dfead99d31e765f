/*
 * Checks how the config string of a settings row is read: as a list of choices, as a spinner's
 * range, or as a radio value, and how a row is found by its key. Choices turns a parsed list into
 * value and label pairs that compare in one step. Record builds a row from just a kind and a
 * config, so each expectation shows the two inputs that decide it. The tests share no state, so
 * their order does not matter.
 */
#include "engine/prefs/gui_tx_record.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// The count check sits here so that every list parsed through this helper, the null and empty ones
// included, also proves that the returned count matches the list.
std::vector<std::pair<int, std::string>> Choices(const char* config) {
    Tab<GUIChoice> list;
    int n = ParseGUIChoices(config, list);
    EXPECT_EQ(n, list.Count());
    std::vector<std::pair<int, std::string>> out;
    // A label is a pointer with a length, so the string must be cut by labelLen; in
    // "1=Linear|0=Spline" the first label is the 6 characters of "Linear".
    for (const GUIChoice& c : list) out.emplace_back(c.value, std::string(c.label, c.labelLen));
    return out;
}

// The initialiser is positional and depends on the order of the fields in GUITxSpec. Only the
// first path slot holds an id; the others are -1.
GUITxSpec Record(int kind, const char* config) {
    return GUITxSpec{0, kind, {1, -1, -1, -1}, "k", "n", config, "", "", ""};
}

using ChoiceList = std::vector<std::pair<int, std::string>>;

// An entry that starts with a number and "=" sets the value; a bare entry takes the previous value
// plus one, or 0 when it comes first. So "3=Float RGB" is followed by 4 and 5, and a bare entry
// after -1 gets 0, even if an earlier entry already has that value.
TEST(GUIChoices, NumberedAndBareEntries) {
    struct Case {
        const char* config;
        ChoiceList want;
    };
    const Case cases[] = {
        {"-1=Unchanged|This|Main", {{-1, "Unchanged"}, {0, "This"}, {1, "Main"}}},
        {"1=Linear|0=Spline", {{1, "Linear"}, {0, "Spline"}}},
        {"3=Float RGB|Float RGB+nonPMA|Float RGB+PMA",
         {{3, "Float RGB"}, {4, "Float RGB+nonPMA"}, {5, "Float RGB+PMA"}}},
        {"Z Up (MAX)|Y Up (Maya)|Y Up Left(LW)",
         {{0, "Z Up (MAX)"}, {1, "Y Up (Maya)"}, {2, "Y Up Left(LW)"}}},
        {"0=Wireframe|16=Solid|1048592=Outlined Solid|2097152=Cartoon wireframe",
         {{0, "Wireframe"}, {16, "Solid"}, {1048592, "Outlined Solid"}, {2097152, "Cartoon wireframe"}}},
        // A label holding "=" is still bare when it does not start like a number.
        {"0=Z Up (MAX)|1=Y Up (Maya)|-1=PC2:Z-up, others Y-up",
         {{0, "Z Up (MAX)"}, {1, "Y Up (Maya)"}, {-1, "PC2:Z-up, others Y-up"}}},
        {"Ask=maybe|-1=(Ask)|No", {{0, "Ask=maybe"}, {-1, "(Ask)"}, {0, "No"}}},
        // "8" and "16" hold no "=" after their first character: bare labels.
        {"8|16|Half|Float", {{0, "8"}, {1, "16"}, {2, "Half"}, {3, "Float"}}},
        // "=" as the first character does not make an entry numbered.
        {"=x|y", {{0, "=x"}, {1, "y"}}},
        {"5=", {{5, ""}}},
        {"a||b", {{0, "a"}, {1, ""}, {2, "b"}}},
        {"Only", {{0, "Only"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(Choices(c.config), c.want) << c.config;
}

TEST(GUIChoices, EmptyTextHasNoEntriesAndSelectionFollowsValues) {
    EXPECT_TRUE(Choices("").empty());
    EXPECT_TRUE(Choices(nullptr).empty());

    const char* mesh = "0=Wireframe|16=Solid|1048592=Outlined Solid|2097152=Cartoon wireframe";
    EXPECT_EQ(GUIChoiceIndex(mesh, 1048592), 2);
    EXPECT_EQ(GUIChoiceIndex(mesh, 17), -1);  // none selected
    // The result is a position in the list, not a value: 0 belongs to the second entry, so the
    // index is 1.
    EXPECT_EQ(GUIChoiceIndex("1=Linear|0=Spline", 0), 1);
    // The first entry of a value wins when two share it.
    EXPECT_EQ(GUIChoiceIndex("Ask=maybe|-1=(Ask)|No", 0), 0);
}

TEST(GUIRanges, ScalingAndDisplay) {
    // The numbers are minimum, maximum, step, scale and digits. Limits are in displayed units: a
    // stored 0.44 times 100 shows as 44.0, which lies between 10 and 100.
    GUITxSpec alpha = Record(kGUINumber, "10 100 0.5 100 1");
    EXPECT_DOUBLE_EQ(alpha.Scaling(), 100.0);
    char buf[32];
    alpha.FormatValue(0.44, buf, sizeof buf);
    EXPECT_STREQ(buf, "44.0");
    GUIRange r = alpha.Range();
    EXPECT_EQ(r.min, 10);
    EXPECT_EQ(r.max, 100);
    EXPECT_EQ(r.step, 0.5);
    EXPECT_EQ(r.digits, 1);

    // An angle is stored in radians and shown in degrees, so its scaling is 180/pi times the
    // config's own scale, which is 1 when absent.
    EXPECT_EQ(Record(kGUIAngle, "0.000 45 0.1").Scaling(), 57.29577951308232);
    EXPECT_DOUBLE_EQ(Record(kGUIAngle, "0 45 0.1 2").Scaling(), 2 * 57.29577951308232);
    Record(kGUIAngle, "0.000 45 0.1").FormatValue(0.017453292519943295, buf, sizeof buf);
    EXPECT_STREQ(buf, "1.000");

    // Missing numbers keep their defaults; int and frame spinners show no digits.
    GUIRange d = Record(kGUIInt, "0 300").Range();
    EXPECT_EQ(d.step, 1);
    EXPECT_EQ(d.scale, 1);
    EXPECT_EQ(d.digits, 0);
    // The config asks for 4 digits, but the frame kind overrides it with 0.
    EXPECT_EQ(Record(kGUIFrame, "1 5 1 1 4").Range().digits, 0);
    EXPECT_EQ(Record(kGUINumber, "").Range().digits, 3);
    EXPECT_EQ(Record(kGUINumber, "0 100 0.001 1 4").Range().digits, 4);
    GUIRange none;
    EXPECT_EQ(ParseGUIRange("  ", &none), 0);
    // Reading stops at the first word that is not a number, so the 4 after "junk" is not used and
    // step keeps its default.
    EXPECT_EQ(ParseGUIRange("1 2 junk 4", &none), 2);
    EXPECT_EQ(none.step, 1);

    // Only spinners scale.
    for (int kind : {kGUIText, kGUICheck, kGUIChoice, kGUIHeader, kGUIAction, kGUIModel})
        EXPECT_EQ(Record(kind, "1 2 3 100").Scaling(), 1.0) << kind;
}

TEST(GUIRanges, StoredTypesAndRadioValues) {
    EXPECT_EQ(Record(kGUIText, "").StoredType(), 5);
    EXPECT_EQ(Record(kGUICompression, "8").StoredType(), 5);
    EXPECT_EQ(Record(kGUIModel, "1").StoredType(), 5);
    EXPECT_EQ(Record(kGUICheck, "").StoredType(), 3);
    EXPECT_EQ(Record(kGUIChoice, "a|b").StoredType(), 3);
    EXPECT_EQ(Record(kGUIAngle, "").StoredType(), 4);
    // Headers and actions give 0, which the preference table test uses to tell that a row has
    // nothing to store.
    EXPECT_EQ(Record(kGUIHeader, "").StoredType(), 0);
    EXPECT_EQ(Record(kGUIAction, "4").StoredType(), 0);
    EXPECT_EQ(GUIRadioValue("7"), 7);
    EXPECT_EQ(GUIRadioValue("-3"), -3);
    EXPECT_EQ(GUIRadioValue(nullptr), 0);
}

TEST(FindInUISpec, FirstExactMatchOrNone) {
    GUITxSpec table[] = {
        Record(kGUIHeader, ""),
        Record(kGUIInt, "0 1"),
        Record(kGUICheck, ""),
        Record(kGUICheck, ""),
    };
    // An empty key, as header rows have, so the null lookup at the end also shows that null does
    // not match "".
    table[0].attr = "";
    table[1].attr = "alpha";
    table[2].attr = "beta";
    table[3].attr = "beta";
    EXPECT_EQ(FindInUISpec("alpha", table, 4), 1);
    EXPECT_EQ(FindInUISpec("beta", table, 4), 2);
    EXPECT_EQ(FindInUISpec("Beta", table, 4), -1);     // case matters
    EXPECT_EQ(FindInUISpec("alph", table, 4), -1);     // whole key only
    EXPECT_EQ(FindInUISpec("beta", table, 2), -1);     // count limits the search
    EXPECT_EQ(FindInUISpec("missing", table, 4), -1);  // told apart from row 0
    EXPECT_EQ(FindInUISpec(nullptr, table, 4), -1);
}

}  // namespace
