// Parameter descriptions parsed into panel entries: the spinner, radio and
// choice grammars, and agreement with the description records' own parsers
// and the phases' display signs over every table of the library.

#include "engine/ui/gui_description.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/phases/base_phase.h"
#include "engine/phases/phase.h"
#include "engine/phases/phase_factory.h"
#include "engine/prefs/pref_table.h"
#include "engine/ui/spinner.h"

namespace gui_description_test {

constexpr double kPi = 3.14159265358979323846;

// The range text fills the field the parsers read as config. The path holds node, index, attribute
// and sub-index in that order, and attribute 256 is parameter 0 in the phase tests below.
GUITxSpec Row(int kind, const char* range, const char* dflt = "") {
    return GUITxSpec{0, kind, {14, -2, 256, -1}, "key", "Label", range, dflt, "help", "group"};
}

std::vector<std::string> Labels(const GUISpec& s) {
    std::vector<std::string> out;
    for (const char* l : s.choiceLabels) out.emplace_back(l);
    return out;
}

std::vector<int> Values(const GUISpec& s) {
    return std::vector<int>(s.choiceValues.begin(), s.choiceValues.end());
}

TEST(GUISpec, ConstructionValues) {
    GUISpec s;
    EXPECT_EQ(s.labelWindow, nullptr);
    EXPECT_EQ(s.controlWindow, nullptr);
    EXPECT_EQ(s.kind, 0);
    EXPECT_EQ(s.minimum, 0);
    EXPECT_EQ(s.maximum, 0);
    EXPECT_EQ(s.step, 1.0);
    EXPECT_EQ(s.scale, 1.0);
    EXPECT_EQ(s.digits, 3);
    EXPECT_EQ(s.node, -1);
    EXPECT_EQ(s.subIndex, -1);
    EXPECT_EQ(s.source, nullptr);
}

TEST(GUISpec, LoadCopiesTextsAndAddress) {
    GUITxSpec table[2] = {Row(kGUIText, "ignored"), Row(kGUICheck, "")};
    table[0].reserved = 1;
    table[0].path[2] = 260;
    GUISpec s;
    s.LoadFrom(table[0], table);
    EXPECT_EQ(s.keepWindows, 1);
    EXPECT_EQ(s.kind, kGUIText);
    EXPECT_STREQ(s.group, "group");
    EXPECT_STREQ(s.key, "key");
    EXPECT_STREQ(s.label, "Label");
    EXPECT_STREQ(s.help, "help");
    EXPECT_STREQ(s.range, "ignored");
    EXPECT_EQ(s.node, 14);
    EXPECT_EQ(s.index, -2);
    EXPECT_EQ(s.attribute, 260);
    EXPECT_EQ(s.subIndex, -1);
    EXPECT_EQ(s.source, table);
    // A text entry parses nothing.
    EXPECT_EQ(s.step, 1.0);
    EXPECT_EQ(s.digits, 3);
}

// A range is read as minimum, maximum, step, scale and digits, and items left out keep their
// constructed values: "0 200 0.1" leaves scale 1 and digits 3. The integer and frame kinds stay at
// 0 digits despite a fifth item, so "1 9 1 1 5" gives 0 for kGUIInt and 5 for kGUINumber.
TEST(GUISpec, SpinnerRanges) {
    struct Case {
        int kind;
        const char* range;
        const char* dflt;
        double min, max, step, scale, value;
        int digits;
        unsigned type;
    };
    // One degree in radians. An angle's limits, step and value are held in radians, so "0 360 1"
    // with default 90 becomes 0, 2 pi, d and pi / 2, while its scale stays 1.
    const double d = kPi / 180;
    const Case cases[] = {
        {kGUINumber, "", "", 0, 0, 1, 1, 0, 3, Spinner::kPlain},
        {kGUINumber, "0 200 0.1", "2.5", 0, 200, 0.1, 1, 2.5, 3, Spinner::kPlain},
        {kGUIAngle, "0 360 1", "90", 0, 2 * kPi, d, 1, kPi / 2, 3, Spinner::kAngle},
        {kGUIInt, "1 9 1 1 5", "4", 1, 9, 1, 1, 4, 0, Spinner::kInteger},
        {kGUINumber, "1 9 1 1 5", "x", 1, 9, 1, 1, 0, 5, Spinner::kPlain},
        {kGUIFrame, "0 1e6 1 1 2", "12", 0, 1e6, 1, 1, 12, 0, Spinner::kFrame},
        {kGUIDistance, "-1e10 1e10 0.1 -1.0", "0", -1e10, 1e10, 0.1, -1, 0, 3, Spinner::kPlain3},
        // Scanning stops at the first unreadable item.
        {kGUINumber, "0 5 x 100", "", 0, 5, 1, 1, 0, 3, Spinner::kPlain},
        {kGUINumber, "0 1 0.01 100 1", "50", 0, 1, 0.01, 100, 50, 1, Spinner::kPlain},
    };
    for (const Case& c : cases) {
        GUISpec s;
        s.LoadFrom(Row(c.kind, c.range, c.dflt), nullptr);
        const std::string what = std::string(c.range) + " kind " + std::to_string(c.kind);
        EXPECT_DOUBLE_EQ(s.minimum, c.min) << what;
        EXPECT_DOUBLE_EQ(s.maximum, c.max) << what;
        EXPECT_DOUBLE_EQ(s.step, c.step) << what;
        EXPECT_DOUBLE_EQ(s.scale, c.scale) << what;
        EXPECT_DOUBLE_EQ(s.value, c.value) << what;
        EXPECT_EQ(s.digits, c.digits) << what;
        EXPECT_EQ(s.spinnerType, c.type) << what;
    }
    GUITxSpec angle = Row(kGUIAngle, "0 360 1", "90");
    // Scaling() on the record folds the degree conversion into the factor: 180 / pi times a scale
    // of 1. The loaded GUISpec keeps the two apart.
    EXPECT_EQ(angle.Scaling(), 57.29577951308232);
    EXPECT_EQ(Row(kGUIChoice, "0 1 1 100").Scaling(), 1.0);
    EXPECT_EQ(Row(kGUINumber, "0 1 1 100").Scaling(), 100.0);
}

TEST(GUISpec, RadioValues) {
    // The value is the number at the start of the range text, so "3d" gives 3, and text without
    // one gives 0.
    for (auto [range, want] : {std::pair{"7", 7.0}, {"-2", -2.0}, {"x", 0.0}, {"", 0.0}, {"3d", 3.0}}) {
        GUISpec s;
        s.LoadFrom(Row(kGUIRadioJoin, range), nullptr);
        EXPECT_EQ(s.value, want) << range;
    }
}

// An entry without a number takes the previous value plus one, starting at 0: in "a|b|5=c|d" the d
// gets 6. Only the first = after a number splits, so "2=a=b" is labelled "a=b", while "=x" and "
// 4=x" stay whole as labels. An empty entry between bars uses up a value; a bar at the end adds
// nothing.
TEST(GUISpec, ChoiceLists) {
    struct Case {
        const char* text;
        std::vector<int> values;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {"a|b|5=c|d", {0, 1, 5, 6}, {"a", "b", "c", "d"}},
        {"-1=Same|0=1:1|1=Scaled", {-1, 0, 1}, {"Same", "1:1", "Scaled"}},
        {"0=w/Alpha|1=w/Background|3=UVmap|2=Texture",
         {0, 1, 3, 2},
         {"w/Alpha", "w/Background", "UVmap", "Texture"}},
        {"a|", {0}, {"a"}},
        {"a||b", {0, 1, 2}, {"a", "", "b"}},
        {"|a", {0, 1}, {"", "a"}},
        {"=x|a", {0, 1}, {"=x", "a"}},
        {" 4=x|a", {0, 1}, {" 4=x", "a"}},
        {"3d=Foo|a", {3, 4}, {"Foo", "a"}},
        {"2=a=b", {2}, {"a=b"}},
        {"", {}, {}},
    };
    for (const Case& c : cases) {
        GUISpec s;
        s.LoadFrom(Row(kGUIChoice, c.text), nullptr);
        EXPECT_EQ(Values(s), c.values) << c.text;
        EXPECT_EQ(Labels(s), c.labels) << c.text;
        EXPECT_EQ(s.choiceIds.Count(), 0);
    }
    // A second load appends; ClearChoices empties all three lists.
    GUISpec s;
    s.LoadFrom(Row(kGUIChoice, "a|b"), nullptr);
    s.LoadFrom(Row(kGUIChoice, "a|b"), nullptr);
    EXPECT_EQ(Values(s), (std::vector<int>{0, 1, 0, 1}));
    s.choiceIds.Append(int64_t{42});
    s.ClearChoices();
    EXPECT_EQ(s.choiceValues.Count(), 0);
    EXPECT_EQ(s.choiceLabels.Count(), 0);
    EXPECT_EQ(s.choiceIds.Count(), 0);
}

// One table through GUISpec, compared with the record's parsers.
void CheckTable(const GUITxSpec* rows, int n, const std::string& name) {
    for (int r = 0; r < n; r++) {
        const GUITxSpec& d = rows[r];
        const std::string what = name + " row " + std::to_string(r) + " " + (d.name ? d.name : "");
        // A failed ASSERT returns from CheckTable alone, so the calling test goes on with its next
        // table.
        ASSERT_GE(d.kind, 0) << what;
        ASSERT_LE(d.kind, 17) << what;
        GUISpec s;
        s.LoadFrom(d, const_cast<GUITxSpec*>(rows));
        if (d.IsSpinner()) {
            const GUIRange want = d.Range();
            // Range() reports an angle in degrees and GUISpec stores radians, so the limits and
            // step are converted before the comparison.
            const double toRad = d.kind == kGUIAngle ? kPi / 180 : 1.0;
            EXPECT_DOUBLE_EQ(s.minimum, want.min * toRad) << what;
            EXPECT_DOUBLE_EQ(s.maximum, want.max * toRad) << what;
            EXPECT_DOUBLE_EQ(s.step, want.step * toRad) << what;
            EXPECT_EQ(s.scale, want.scale) << what;
            EXPECT_EQ(s.digits, want.digits) << what;
            EXPECT_TRUE(std::isfinite(s.minimum) && std::isfinite(s.maximum) && std::isfinite(s.value))
                << what;
            EXPECT_LE(s.minimum, s.maximum) << what;
            EXPECT_NE(s.scale, 0) << what;
            // Brings the loaded scale back to the record's convention: an angle with scale 1 gives
            // about 57.2958, which is what Scaling() returns for it.
            const double shown = s.scale * (d.kind == kGUIAngle ? 180 / kPi : 1.0);
            EXPECT_DOUBLE_EQ(shown, d.Scaling()) << what;
        } else if (d.kind == kGUIChoice) {
            Tab<GUIChoice> items;
            const int count = ParseGUIChoices(d.config, items);
            ASSERT_EQ(s.choiceValues.Count(), count) << what;
            EXPECT_GT(count, 0) << what;
            for (int i = 0; i < count; i++) {
                EXPECT_EQ(s.choiceValues[i], items[i].value) << what;
                EXPECT_EQ(std::string(s.choiceLabels[i]), std::string(items[i].label, items[i].labelLen))
                    << what;
            }
        } else if (d.kind == kGUIRadio || d.kind == kGUIRadioJoin) {
            EXPECT_EQ(s.value, GUIRadioValue(d.config)) << what;
        }
    }
}

TEST(GUISpec, EveryPreferenceDescriptionParses) { CheckTable(prefspec, kNumPrefSpecs, "prefspec"); }

// Builds one phase of each kind, runs its table for the three axes through CheckTable, then
// compares GetParSign with the sign of the scale GUISpec parsed.
TEST(GUISpec, EveryPhaseParameterParsesAndSignsAgree) {
    int spinners = 0, negative = 0;
    for (int kind = 1; kind <= kPhaseKindCount; kind++) {
        std::unique_ptr<Phase> p(PhaseFactory(kind, nullptr, -1));
        ASSERT_NE(p, nullptr) << kind;
        for (int axis = 0; axis < 3; axis++) {
            // Reset for each axis, so a phase that leaves the pointer alone is skipped rather than
            // checked against the previous axis's table.
            GUITxSpec* rows = nullptr;
            const int n = p->GetUISpec(rows, axis);
            if (!rows || n <= 0) continue;
            CheckTable(rows, n, "phase kind " + std::to_string(kind));
            for (int r = 0; r < n; r++) {
                // Attributes from 256 up are parameters, so 258 is parameter 2; rows below that
                // are left out of the sign check.
                const int par = rows[r].path[2] - 256;
                if (par < 0) continue;
                // GetParInfo answers the first row of a parameter.
                GUITxSpec first;
                ASSERT_EQ(p->GetParInfo(par, first, axis), 1);
                // A parameter can have several rows, and the sign is judged against the first; a
                // row that differs from it in name or config is skipped.
                if (first.name != rows[r].name || first.config != rows[r].config) continue;
                GUISpec s;
                s.LoadFrom(first, nullptr);
                // Integer and frame entries are spinners too but are left out here, so a negative
                // scale on them still expects 1.
                const bool real =
                    first.kind == kGUINumber || first.kind == kGUIDistance || first.kind == kGUIAngle;
                const double want = real && s.scale < 0 ? -1.0 : 1.0;
                EXPECT_EQ(p->GetParSign(par, axis), want) << "kind " << kind << " parameter " << par;
                if (first.IsSpinner()) spinners++;
                if (want < 0) negative++;
            }
        }
    }
    // Guards against passing with nothing compared, since the loops above can skip rows. The count
    // runs over axes, so a parameter offered on three axes counts three times.
    EXPECT_GT(spinners, 50);
    EXPECT_GT(negative, 0);
}

TEST(GUISpec, ParSignReadsTheScaleOfRealSpinnersOnly) {
    class Table : public BasePhase {
    public:
        using BasePhase::BasePhase;
        // Hands out a pointer to the member array, so the table lives as long as the object, and
        // gives the same rows for any axis.
        int GetUISpec(GUITxSpec*& table, int) override {
            table = rows;
            return 5;
        }
        // Parameters 0 to 4, by attribute less 256. The integer row's scale of -2 and the distance
        // row's 0 both expect 1; the choice row's leading -1 is a value, not a scale.
        GUITxSpec rows[5] = {
            {0, kGUINumber, {14, -2, 256, -1}, "a", "A", "0 10 1 -2", "0", "", "g"},
            {0, kGUIInt, {14, -2, 257, -1}, "b", "B", "0 10 1 -2", "0", "", "g"},
            {0, kGUIAngle, {14, -2, 258, -1}, "c", "C", "0 10 1 -1", "0", "", "g"},
            {0, kGUIDistance, {14, -2, 259, -1}, "d", "D", "0 10 1 0", "0", "", "g"},
            {0, kGUIChoice, {14, -2, 260, -1}, "e", "E", "-1=x|y", "0", "", "g"},
        };
    } p(nullptr, -1);
    // The sixth entry asks for parameter 5, which has no row, and expects 1.
    const double want[] = {-1.0, 1.0, -1.0, 1.0, 1.0, 1.0};
    for (int i = 0; i < 6; i++) EXPECT_EQ(p.GetParSign(i, 0), want[i]) << i;
}

}  // namespace gui_description_test
