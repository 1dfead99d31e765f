// The prep-set properties dialog, the preset name prompt and glued dialog
// controls, under the test window layer.

#include "engine/ui/prep_set_dialogs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/platform/window_geometry.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/glue_win.h"
#include "testsupport/test_windows.h"
#include "testsupport/tracker_fixtures.h"

namespace prep_set_test {

using corvex::test::ScriptedMessage;
using corvex::test::TestWindows;

constexpr UINT kCommand = 273;

// GetWindowRect answers in screen coordinates, so the rectangle is moved into the dialog's client
// space, the space MoveWindow uses for child controls. Results can then be compared directly with
// the numbers the tests placed controls at.
RECT ClientRectOf(HWND dialog, int id) {
    RECT r{};
    GetWindowRect(GetDlgItem(dialog, id), &r);
    ScreenToClient(dialog, &r);
    return r;
}

bool Same(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Runs PSAffectsDlgProc against a made-up template. SetUp describes the controls, Run takes
// snapshots once the init message is handled, then the scripted clicks play and the tests inspect
// the edit record and the window layer.
class PrepSetDialogTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        // The control list has to be in place before DialogBoxParam runs, because the dialog is
        // built from the entry under this template id.
        auto& controls = windows.templates[uintptr_t(kPrepSetDialogTemplate)].controls;
        controls = {{1, "Button"},      {2, "Button"},      {kPsName, "Edit"}, {kPsDescription, "Edit"},
                    {kPsAll, "Button"}, {kPsNone, "Button"}};
        for (int id = kPsAffectsFirst; id <= kPsAffectsLast; id++) controls.emplace_back(id, "Button");
        // The two buttons get different widths, 80 and 90, before the init message, so a swap of
        // whole rectangles can be told from a swap of positions alone.
        windows.beforeInit = [](HWND d) {
            MoveWindow(GetDlgItem(d, 1), 10, 200, 80, 24, 0);
            MoveWindow(GetDlgItem(d, 2), 100, 200, 90, 24, 0);
        };
        edit.engine = app;
        edit.shot = 0;
    }
    void TearDown() override {
        // The window layer goes before the base fixture's teardown; left to the member destructor
        // it would outlive it. The reference named windows dangles from here on.
        layer.reset();
        FreshSceneTest::TearDown();
    }
    // Runs the dialog; the name field gets name after the init message.
    INT_PTR Run(const char* name, std::deque<ScriptedMessage> script) {
        // A null name leaves the field as the dialog filled it, while an empty string really
        // clears it. The flag keeps the two apart after the copy to std::string.
        const std::string typed = name ? name : "";
        const bool type = name != nullptr;
        windows.afterInit = [this, typed, type](HWND d) {
            dialog = d;
            okAfterInit = ClientRectOf(d, 1);
            cancelAfterInit = ClientRectOf(d, 2);
            // Bit n stands for the control id kPsAffectsFirst + n. The bits are only ever added,
            // so after several runs on one fixture the value mixes them all.
            for (int id = kPsAffectsFirst; id <= kPsAffectsLast; id++)
                checkedAtInit |= IsDlgButtonChecked(d, id) == 1 ? 1 << (id - kPsAffectsFirst) : 0;
            if (type) SetDlgItemText(d, kPsName, typed.c_str());
        };
        windows.script = std::move(script);
        return DialogBoxParam(nullptr, reinterpret_cast<const char*>(uintptr_t(kPrepSetDialogTemplate)),
                              nullptr, PSAffectsDlgProc, reinterpret_cast<LPARAM>(&edit));
    }
    // The low word of WPARAM carries the control id; the zero high word is the button-clicked
    // notification.
    static ScriptedMessage Click(int id) { return ScriptedMessage{kCommand, static_cast<WPARAM>(id), 0}; }

    // Held by pointer so that TearDown can end it early. It must stay declared above the
    // reference, which is bound to it during member initialization.
    std::unique_ptr<TestWindows> layer = std::make_unique<TestWindows>();
    TestWindows& windows = *layer;
    PrepSetEdit edit;
    HWND dialog = nullptr;
    RECT okAfterInit{}, cancelAfterInit{};
    int checkedAtInit = 0;
};

TEST_F(PrepSetDialogTest, OpensWithTheRecordButtonsSwappedAndTips) {
    edit.name = "Grade";
    edit.description = "line one";
    // The sum is 0x62. Bit 0x40 has no checkbox, so the boxes show 0x22 at init, yet the record
    // must still hold 0x62 after Cancel.
    edit.affects = 0x40 | 0x20 | 0x02;
    EXPECT_EQ(Run(nullptr, {Click(2)}), 2);
    // Button 1 now has the full rectangle of button 2, from 100 to 190, and button 2 has the
    // narrower one, from 10 to 90.
    EXPECT_TRUE(Same(okAfterInit, RECT{100, 200, 190, 224}));
    EXPECT_TRUE(Same(cancelAfterInit, RECT{10, 200, 90, 224}));
    EXPECT_EQ(checkedAtInit, 0x22);
    RString s;
    GetWindowRString(dialog, kPsName, s);
    EXPECT_STREQ(s, "Grade");
    EXPECT_EQ(windows.tips[GetDlgItem(dialog, kPsName)], "The main visible name of the prepset.");
    EXPECT_EQ(windows.tips[GetDlgItem(dialog, 2305)], "Controls on the ROI tab.");
    EXPECT_EQ(windows.tips[GetDlgItem(dialog, kPsAll)],
              "Turn on all the checkboxes, the prepset affects everything.");
    // The pointer sits at the name field's bottom-right corner.
    RECT r;
    // Both the rectangle and the cursor are in screen coordinates, so no conversion is needed
    // here.
    GetWindowRect(GetDlgItem(dialog, kPsName), &r);
    EXPECT_EQ(windows.cursor.x, r.right);
    EXPECT_EQ(windows.cursor.y, r.bottom);
    // Cancel leaves the record.
    EXPECT_STREQ(edit.name, "Grade");
    EXPECT_EQ(edit.affects, 0x62);
}

TEST_F(PrepSetDialogTest, OkStoresNameDescriptionAndAffects) {
    edit.affects = 0x100 | 0x40 | 0x01;
    windows.afterScript = nullptr;
    // "All" fills the six low bits and leaves 0x140 alone, giving 0x17F. The second run starts
    // from that stored value, and "None" takes it down to 0x140.
    EXPECT_EQ(Run("Fresh", {Click(kPsAll), Click(1)}), 1);
    EXPECT_STREQ(edit.name, "Fresh");
    EXPECT_EQ(edit.affects, 0x100 | 0x40 | 0x3F);
    EXPECT_TRUE(windows.boxTexts.empty());
    // "None" clears the six low bits only.
    EXPECT_EQ(Run("Fresh", {Click(kPsNone), Click(1)}), 1);
    EXPECT_EQ(edit.affects, 0x140);
}

TEST_F(PrepSetDialogTest, DescriptionLineEndsAreNormalised) {
    windows.afterScript = nullptr;
    windows.afterInit = nullptr;
    edit.name = "N";
    // Holds one lone line feed and one lone carriage return; each must come back as a full CR LF
    // pair. The non-empty name lets OK pass the name check.
    edit.description = "a\nb\rc";
    EXPECT_EQ(Run(nullptr, {Click(1)}), 1);
    EXPECT_STREQ(edit.description, "a\r\nb\r\nc");
}

TEST_F(PrepSetDialogTest, EmptyOrDuplicateNamesKeepTheDialogOpen) {
    const int mine = app->NewPrepSet(0, "Mine");
    app->NewPrepSet(0, "Taken");
    app->NewPrepSet(1, "Elsewhere");
    // The set being edited is left out of the duplicate search by this index; otherwise confirming
    // an unchanged name would be refused.
    edit.ownIndex = mine;
    struct Case {
        const char* name;
        INT_PTR want;
        const char* box;
    };
    const Case cases[] = {
        {"", 2, "Please enter a prepset name."},
        {"Taken", 2, "Name already exists, please enter a unique prepset name."},
        {"taken", 1, nullptr},      // compared with case
        {"Mine", 1, nullptr},       // its own name
        {"Elsewhere", 1, nullptr},  // another shot's prep set
    };
    for (const Case& c : cases) {
        // Messages pile up in the layer across runs, so each case starts from an empty list.
        windows.boxTexts.clear();
        // A dialog still open when the script runs out answers 2.
        EXPECT_EQ(Run(c.name, {Click(1)}), c.want) << c.name;
        if (c.box) {
            ASSERT_EQ(windows.boxTexts.size(), 1u) << c.name;
            EXPECT_EQ(windows.boxTexts[0], c.box);
        } else {
            EXPECT_TRUE(windows.boxTexts.empty()) << c.name;
            EXPECT_STREQ(edit.name, c.name);
        }
    }
    // Without an engine no name is compared.
    edit.engine = nullptr;
    windows.boxTexts.clear();
    // The same name was refused with an engine in the table above; now OK closes the dialog with
    // 1.
    EXPECT_EQ(Run("Taken", {Click(1)}), 1);
    EXPECT_TRUE(windows.boxTexts.empty());
}

// Runs PresetNameDlgProc with a single edit control. The character buffer travels in the init
// parameter: it fills the field at the start and receives the text on OK.
class PresetNameTest : public ::testing::Test {
protected:
    void SetUp() override { windows.templates[157].controls = {{1426, "Edit"}}; }
    INT_PTR Run(char* buffer, const char* typed, int button) {
        // Typing happens after the init message, since the dialog's own fill of the field from the
        // buffer would otherwise overwrite it.
        windows.afterInit = [typed](HWND d) {
            if (typed) SetDlgItemText(d, 1426, typed);
        };
        windows.script = {ScriptedMessage{kCommand, static_cast<WPARAM>(button), 0}};
        return DialogBoxParam(nullptr, reinterpret_cast<const char*>(uintptr_t(157)), nullptr,
                              PresetNameDlgProc, reinterpret_cast<LPARAM>(buffer));
    }
    TestWindows windows;
};

TEST_F(PresetNameTest, OkCopiesTheNameBackCancelLeavesIt) {
    // The dialog receives only a pointer and no size, so the caller must provide 1024 bytes: the
    // long name below is cut to 1023 characters plus the terminator.
    static char buffer[1024];
    std::strcpy(buffer, "HD 1080");
    std::string shown;
    // This first run is spelled out instead of using Run, because it reads the field after init
    // where Run would type into it.
    windows.afterInit = [&](HWND d) {
        RString s;
        GetWindowRString(d, 1426, s);
        shown = static_cast<const char*>(s);
    };
    windows.script = {ScriptedMessage{kCommand, 2, 0}};
    EXPECT_EQ(DialogBoxParam(nullptr, reinterpret_cast<const char*>(uintptr_t(157)), nullptr,
                             PresetNameDlgProc, reinterpret_cast<LPARAM>(buffer)),
              2);
    EXPECT_EQ(shown, "HD 1080");
    EXPECT_EQ(Run(buffer, "changed", 2), 2);
    EXPECT_STREQ(buffer, "HD 1080");
    EXPECT_EQ(Run(buffer, "Film 2K", 1), 1);
    EXPECT_STREQ(buffer, "Film 2K");
    // A long name is cut to the buffer, terminated.
    const std::string longName(3000, 'x');
    EXPECT_EQ(Run(buffer, longName.c_str(), 1), 1);
    EXPECT_EQ(std::strlen(buffer), 1023u);
}

// Places one control, id 7, at client position (100, 60) with size 80 by 24 in a 400 by 300
// dialog, and checks where GlueWin puts it after a resize.
class GlueWinTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedDpi = dpimode;
        // The DPI mode is a global that GlueWin compares between Attach and Track, so it is fixed
        // here and put back in TearDown.
        dpimode = 0;
        dialog = windows.MakeWindow("GlueDialog", nullptr, 0, RECT{50, 40, 450, 340});
        control = windows.MakeWindow("Button", dialog, 0, RECT{100, 60, 180, 84}, 7);
    }
    void TearDown() override { dpimode = savedDpi; }
    // The deltas count from the base size of 400 by 300, not from the current one, so Resize(0, 0)
    // restores the starting state.
    void Resize(int dw, int dh) { MoveWindow(dialog, 50, 40, 400 + dw, 300 + dh, 1); }
    RECT Now() { return ClientRectOf(dialog, 7); }
    TestWindows windows;
    HWND dialog = nullptr, control = nullptr;
    int savedDpi = 0;
};

TEST_F(GlueWinTest, EdgesFollowTheGrowth) {
    struct Case {
        int flags, dw, dh;
        RECT want;
    };
    // Half shares round down, also for shrinking: 11 gives 5 and 100 becomes 105, -11 gives -6 and
    // 100 becomes 94, -3 gives -2 and 60 becomes 58. Full and half flags on one edge add up: 10 +
    // 5 moves the left edge to 115.
    const Case cases[] = {
        {kGlueLeftHalf | kGlueRightHalf, 11, 0, {105, 60, 185, 84}},
        {kGlueLeftHalf | kGlueRightHalf, -11, 0, {94, 60, 174, 84}},
        {kGlueLeft | kGlueRight, 30, 20, {130, 60, 210, 84}},
        {kGlueRight | kGlueBottom, 30, 20, {100, 60, 210, 104}},
        {kGlueTop | kGlueBottom, 30, 20, {100, 80, 180, 104}},
        {165, 10, 7, {105, 67, 185, 91}},
        {kGlueLeft | kGlueLeftHalf, 10, 0, {115, 60, 180, 84}},
        {kGlueTopHalf | kGlueBottomHalf, 0, -3, {100, 58, 180, 82}},
        {0, 40, 40, {100, 60, 180, 84}},
    };
    for (const Case& c : cases) {
        // Dialog and control both return to their base before Attach, which records the sizes that
        // later growth is measured from.
        Resize(0, 0);
        MoveWindow(control, 100, 60, 80, 24, 0);
        GlueWin g{};
        g.Attach(dialog, 7, c.flags);
        EXPECT_EQ(g.id, 7);
        EXPECT_EQ(g.clientWidth, 400);
        EXPECT_EQ(g.clientHeight, 300);
        Resize(c.dw, c.dh);
        // Passing -1 keeps the flags given to Attach; another value takes their place, as the next
        // test shows.
        g.Track(dialog, -1);
        EXPECT_TRUE(Same(Now(), c.want)) << c.flags << " " << c.dw << " " << c.dh << ": " << Now().left << ","
                                         << Now().top << "," << Now().right << "," << Now().bottom;
    }
}

TEST_F(GlueWinTest, FlagsArgumentIdZeroNegativeIdAndDpiChange) {
    GlueWin g{};
    g.Attach(dialog, 7, kGlueLeft | kGlueRight);
    // Only the width grows. Under the original left and right flags the control would move to 120;
    // with top and bottom it stays, as the height is unchanged.
    Resize(20, 0);
    g.Track(dialog, kGlueBottom | kGlueTop);  // replaces the flags
    EXPECT_EQ(g.flags, kGlueBottom | kGlueTop);
    EXPECT_TRUE(Same(Now(), RECT{100, 60, 180, 84}));

    // The window itself as the control.
    Resize(0, 0);
    GlueWin self{};
    // With id -1 the growth is measured on the control's parent: the dialog widens by 8 and the
    // control moves from 100 to 108.
    self.Attach(control, -1, kGlueLeft | kGlueRight);
    Resize(8, 0);
    self.Track(control, -1);
    EXPECT_TRUE(Same(Now(), RECT{108, 60, 188, 84}));

    // An unattached record tracks nothing.
    GlueWin none{};
    none.flags = kGlueLeft;
    Resize(50, 50);
    none.Track(dialog, -1);
    EXPECT_TRUE(Same(Now(), RECT{108, 60, 188, 84}));

    // A changed high-DPI state re-records and moves nothing; the next resize
    // tracks from there.
    Resize(0, 0);
    MoveWindow(control, 100, 60, 80, 24, 0);
    GlueWin d{};
    d.Attach(dialog, 7, kGlueLeft | kGlueRight);
    EXPECT_EQ(d.highDpi, 0);
    dpimode = 1;
    Resize(30, 0);
    d.Track(dialog, -1);
    EXPECT_TRUE(Same(Now(), RECT{100, 60, 180, 84}));
    EXPECT_EQ(d.highDpi, 1);
    EXPECT_EQ(d.clientWidth, 430);
    // Growth counts from the re-recorded width of 430, so 440 moves the control by 10, to 110.
    // Counting from the old 400 would give 140.
    Resize(40, 0);
    d.Track(dialog, -1);
    EXPECT_TRUE(Same(Now(), RECT{110, 60, 190, 84}));
}

}  // namespace prep_set_test
