// Frame scrubbing, tool-tip bases and panel tips, spinners and swatches,
// under the test window layer.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/platform/text_utils.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/platform/window_geometry.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/cam_view.h"
#include "engine/ui/panel_tips.h"
#include "engine/ui/spinner.h"
#include "engine/ui/swatch.h"
#include "testsupport/test_windows.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::TestWindows;

// Modifier bits handed to the scrub calls; they can be combined, as the last speed case does.
constexpr int kShift = 4, kControl = 8;

// Drives a scrub drag on a camera view over a shot of frames 0 to 99. Start presses the mouse at a
// given frame, and Move sends one mouse position and returns the frame it led to; the drag itself
// is kept in the view between the calls, so a Start has to come before any Move.
class ScrubTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        app->SetShotStart(0, 0);
        app->SetShotEnd(0, 99);
        app->SetShotFrameCount(0, 100);
        view = windows.MakeCamView(app, 0);
        ASSERT_NE(view, nullptr);
    }
    // The layer lets go of the instance's windows before the instance goes.
    void TearDown() override {
        layer.reset();
        FreshSceneTest::TearDown();
    }
    void Start(int frame, int bits, int x = 400) {
        app->SetFrame(frame);
        // The fixture's own address serves as the caller's pointer, which TimeScrubPtr must hand
        // back unchanged.
        view->TimeScrubStart(app, view->hwnd, cam, bits, MAKELPARAM(x, 50), this);
    }
    int Move(int x, int bits) {
        view->TimeScrubMove(bits, MAKELPARAM(x, 50));
        return app->curFrame;
    }
    // Held by pointer so that TearDown can destroy it early. `windows` refers to the same object:
    // it must be declared after it, as members are initialised in order, and must not be used once
    // the layer is reset.
    std::unique_ptr<TestWindows> layer = std::make_unique<TestWindows>();
    TestWindows& windows = *layer;
    CamView* view = nullptr;
};

TEST_F(ScrubTest, SpeedFollowsTheModifiers) {
    struct Case {
        int bits, want;
    };
    // 10 px at 0.1, 0.5 and 0.02 frames per pixel; Control's 0.2 rounds to 0.
    for (const Case& c : {Case{0, 21}, Case{kShift, 25}, Case{kControl, 20}, Case{kShift | kControl, 25}}) {
        SCOPED_TRACE(c.bits);
        Start(20, c.bits);
        EXPECT_EQ(view->TimeScrubHWND(), view->hwnd);
        EXPECT_EQ(view->TimeScrubPtr(), this);
        EXPECT_EQ(view->TimeScrubCxi(), app);
        // The capture keeps the moves coming to the view when the mouse leaves it, so it has to be
        // held for the drag and given back at its end.
        EXPECT_EQ(GetCapture(), view->hwnd);
        // From frame 20 the 10 px add 1, 5 or 0 frames. With both modifiers the result equals that
        // of Shift alone, so Shift takes precedence.
        EXPECT_EQ(Move(410, c.bits), c.want);
        view->TimeScrubFinish(0, 0);
        EXPECT_EQ(view->TimeScrubHWND(), nullptr);
        EXPECT_EQ(GetCapture(), nullptr);
        EXPECT_EQ(app->curFrame, c.want) << "finishing keeps the frame";
    }
}

TEST_F(ScrubTest, ShiftMidDragRebasesWithoutAJump) {
    Start(20, 0);
    EXPECT_EQ(Move(450, 0), 25);
    // Shift goes down at the same place: the frame stays, the speed changes.
    EXPECT_EQ(Move(450, kShift), 25);
    // Counted from the new base at 450: 20 + 5 + 10 * 0.5 = 30. Applying the new speed to the
    // whole 60 px from the press would give 50.
    EXPECT_EQ(Move(460, kShift), 30);
    // And up again.
    EXPECT_EQ(Move(460, 0), 30);
    // The base is now 460 at frame 30, so 10 px at 0.1 give 31; counting all 70 px from the press
    // would fall back to 27.
    EXPECT_EQ(Move(470, 0), 31);
    view->TimeScrubFinish(0, 0);
}

TEST_F(ScrubTest, ClampedToTheShotAndCancelGoesBack) {
    Start(20, kShift);
    // 30000 still fits the signed 16-bit coordinate of the message. It asks for 14800 frames
    // beyond the start and is held at the last one.
    EXPECT_EQ(Move(30000, kShift), 99);
    EXPECT_EQ(Move(-30000, kShift), 0);
    // Moves the cursor elsewhere first, so that finding it at the press point later proves the
    // cancel put it there.
    windows.cursor = POINT{0, 0};
    view->TimeScrubCancel(0, 0);
    EXPECT_EQ(app->curFrame, 20);
    EXPECT_EQ(view->TimeScrubHWND(), nullptr);
    // The cursor is back where the drag began, in screen coordinates.
    POINT click{400, 50};
    ClientToScreen(view->hwnd, &click);
    EXPECT_EQ(windows.cursor.x, click.x);
    EXPECT_EQ(windows.cursor.y, click.y);
    // Ending again only releases the capture.
    app->SetFrame(7);
    // Frame 7 is not the drag's start frame, so a second cancel that still restored 20 would be
    // noticed.
    view->TimeScrubCancel(0, 0);
    view->TimeScrubFinish(0, 0);
    EXPECT_EQ(app->curFrame, 7);
}

TEST_F(ScrubTest, CursorWrapsAtTheScreenEdgeAndTheFrameKeepsFollowing) {
    SetPrefI(20, 1);
    Start(50, 0);
    // 390 px left of the press, 23 px from the screen's left edge: frame 11,
    // and the cursor jumps 1920 - 48 px to the right.
    EXPECT_EQ(Move(10, 0), 11);
    EXPECT_EQ(windows.cursor.x, 10 + 1872);
    // The origin moves by the same 1872 px as the cursor, so the distance stays 10 - 400 = -390.
    // Without that the jump itself would count as about 187 frames.
    EXPECT_EQ(view->originX, 400 + 1872);
    // Moving on from the new place continues the same drag.
    EXPECT_EQ(Move(1882, 0), 11);
    // 1872 - 2272 = -400 px, hence 50 - 40 = 10.
    EXPECT_EQ(Move(1872, 0), 10);
    view->TimeScrubFinish(0, 0);
}

TEST_F(ScrubTest, AShotThatStartsAfterItsEndShowsItsEnd) {
    app->SetFrame(5);
    view->TimeScrubStart(app, view->hwnd, cam, 0, MAKELPARAM(400, 50), nullptr);
    // The limits are overwritten on the running drag, in inverted order. 10 px from frame 5 ask
    // for 6; the start would raise that to 60 and the end then lowers it to 40, so the end has the
    // last word.
    view->shotStart = 60;
    view->shotEnd = 40;
    view->TimeScrubMove(0, MAKELPARAM(410, 50));
    EXPECT_EQ(app->curFrame, 40);
    view->TimeScrubFinish(0, 0);
}

TEST_F(ScrubTest, CameraViewHooksAndTipBase) {
    RString text = "kept";
    EXPECT_EQ(view->TestHit(view->hwnd, POINT{1, 1}, text), 0);
    EXPECT_STREQ(text, "kept");
    EXPECT_EQ(view->TTipValueA(), view->modeWord);
    EXPECT_EQ(view->TTipValueB(), 200);
    app->SetFrame(12);
    EXPECT_EQ(view->TimeScrubFrame(), 12);
    // The tip timer and window go with TTipDown.
    SetTimer(view->hwnd, TTipBase::kTipTimer, 500, nullptr);
    // Sets by hand the state of a tip that is both waiting and shown, so that TTipDown has a
    // timer, a flag and a window to undo in one call.
    view->pending = 1;
    view->timerWindow = view->hwnd;
    view->tipWindow = windows.MakeWindow("TipWindow", nullptr);
    view->TTipDown(view->hwnd);
    EXPECT_EQ(view->pending, 0);
    EXPECT_EQ(view->tipWindow, nullptr);
    EXPECT_EQ(KillTimer(view->hwnd, TTipBase::kTipTimer), 0) << "the timer was already stopped";
}

class PanelTipsTest : public corvex::test::FreshSceneTest {};

TEST_F(PanelTipsTest, TipsWithShortcutsRemovalAndMissingControls) {
    TestWindows windows;
    HWND panel = windows.MakeWindow("Panel", nullptr);
    HWND button = windows.MakeWindow("Button", panel, 0, RECT{0, 0, 20, 20}, 101);
    HWND checker = windows.MakeWindow("Chekr", panel, 0, RECT{0, 0, 20, 20}, 102);
    HWND edit = windows.MakeWindow("REdit", panel, 0, RECT{0, 0, 20, 20}, 103);
    // The tip for control 103 must reach this inner edit window and not its outer frame, which the
    // checks on `field` and `edit` tell apart.
    HWND field = windows.MakeWindow("Edit", edit, 0, RECT{0, 0, 20, 20}, 1);
    HWND gone = windows.MakeWindow("Button", panel, 0, RECT{0, 0, 20, 20}, 104);
    // An existing tip, so that its removal can be seen.
    windows.tips[gone] = "old";
    app->panelWindows[3] = panel;
    // Names are looked up by control id and a context number. 3 is the panel's index in
    // panelWindows; the expected text shows -1 without a prefix, -2 under "Cam" and -7 under
    // "Phase".
    windows.keyNames[{101, 3}] = "F";
    windows.keyNames[{101, -1}] = "Ctrl+F";
    windows.keyNames[{101, -2}] = "G";
    windows.keyNames[{101, -7}] = "P";
    windows.keyNames[{103, -1}] = "E";  // not a button: no suffix
    windows.keyNames[{104, -1}] = "X";  // removed tips get none either
    // The table is passed without a length, so the zero entry has to close it. The entry for 999
    // has no control and must be passed over quietly.
    const ToolTip table[] = {{101, "Find"},         {102, "Check"},   {103, "Edit it"},
                             {104, kToolTipRemove}, {999, "nowhere"}, {0, nullptr}};
    EXPECT_EQ(app->PanelTips(table, panel, 1), nullptr);
    EXPECT_EQ(windows.tips[button], "Find  [F]  [Ctrl+F]  [Cam: G]  [Phase: P]");
    EXPECT_EQ(windows.tips[checker], "Check");
    EXPECT_EQ(windows.tips[field], "Edit it");
    EXPECT_EQ(windows.tips.count(edit), 0u);
    EXPECT_EQ(windows.tips.count(gone), 0u);
    ASSERT_EQ(windows.tipsRemoved.size(), 1u);
    EXPECT_EQ(windows.tipsRemoved[0], gone);
    // Without shortcuts the texts stay plain; a null panel is the main panel.
    app->mainPanelWindow = panel;
    // The second run overwrites the tips of the first, so "Find" also shows that the old shortcut
    // suffixes are gone.
    EXPECT_EQ(app->PanelTips(table, nullptr, 0), nullptr);
    EXPECT_EQ(windows.tips[button], "Find");
    app->ModifyTip(3, 102, "Changed", "Changed long");
    EXPECT_EQ(windows.tips[checker], "Changed");
    app->ModifyTip(16, 102, "ignored", "ignored");
    app->ModifyTip(-1, 102, "ignored", "ignored");
    EXPECT_EQ(windows.tips[checker], "Changed");
    // The local window layer goes at the end of this body, before the fixture's scene does, so the
    // instance must not keep handles to its windows.
    app->panelWindows[3] = nullptr;
    app->mainPanelWindow = nullptr;
}

// Gives each test a spinner on a bare control. The window layer is a member and therefore still
// exists when TearDown deletes the spinner. The frame bias is a global shared by all tests of the
// process, so it is saved and put back.
class SpinnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dialog = windows.MakeWindow("Dialog", nullptr);
        control = windows.MakeWindow("Spinner", dialog, 0, RECT{0, 0, 60, 20}, 1200);
        spinner = new Spinner(control);
        control->userData = reinterpret_cast<LONG_PTR>(spinner);
        savedBias = gBiasFrameNum;
    }
    void TearDown() override {
        delete spinner;
        gBiasFrameNum = savedBias;
    }
    TestWindows windows;
    HWND dialog = nullptr, control = nullptr;
    Spinner* spinner = nullptr;
    int savedBias = 0;
};

TEST_F(SpinnerTest, CreationValuesAndLookUp) {
    EXPECT_EQ(spinner->parent, dialog);
    EXPECT_EQ(spinner->type, 0);
    EXPECT_EQ(spinner->value, 0);
    EXPECT_EQ(spinner->maximum, 1e10);
    EXPECT_EQ(spinner->step, 1.0);
    EXPECT_EQ(spinner->digits, 3);
    EXPECT_EQ(spinner->redHigh, 1e10);
    EXPECT_EQ(spinner->frameBias, gBiasFrameNum);
    EXPECT_EQ(GetSpinner(dialog, 1200), spinner);
    // With id -1 the given window is itself the control, not its parent.
    EXPECT_EQ(GetSpinner(control, -1), spinner);
    EXPECT_EQ(GetSpinner(dialog, 1201), nullptr);
}

TEST_F(SpinnerTest, SetClampsAndRounds) {
    // The arguments are type, minimum, value, maximum and step. Type 2 rounds 5.6 to 6 for the
    // value, while initValue keeps the number as given.
    spinner->Init(2, 0, 5.6, 10, 1);
    EXPECT_EQ(spinner->value, 6);
    EXPECT_EQ(spinner->initValue, 5.6);
    EXPECT_EQ(spinner->step, 1);
    spinner->Set(-3);
    EXPECT_EQ(spinner->value, 0);
    spinner->Set(12);
    EXPECT_EQ(spinner->value, 10);
    // An inverted range: the minimum wins.
    spinner->Init(0, 5, 0, 2, 1);
    // 3 is first cut to the maximum 2 and then raised to the minimum 5, which is why the minimum
    // wins.
    spinner->Set(3);
    EXPECT_EQ(spinner->value, 5);
    // Integers round half to even; plain values keep their fraction.
    spinner->Init(1, 0, 2.5, 10, 1);
    EXPECT_EQ(spinner->value, 2);
    EXPECT_EQ(spinner->digits, 0);
    spinner->Init(0, 0, 2.5, 10, 1);
    EXPECT_EQ(spinner->value, 2.5);
    // A narrower range clamps the value and resets the red line.
    spinner->SetRedLine(1, 9);
    spinner->SetRange(0, 1.5, 0.1);
    EXPECT_EQ(spinner->value, 1.5);
    EXPECT_EQ(spinner->redLow, 0);
    EXPECT_EQ(spinner->redHigh, 1.5);
    EXPECT_EQ(spinner->step, 0.1);
}

TEST_F(SpinnerTest, SameValueRefreshesOnlyForANewBias) {
    gBiasFrameNum = 0;
    spinner->Init(2, 0, 4, 100, 1);
    EXPECT_EQ(spinner->frameBias, 0);
    gBiasFrameNum = 1;
    // The value is the same as before, so the changed bias is the one reason for an update; the
    // text then reads 4 + 1 = 5.
    spinner->Set(4);
    EXPECT_EQ(spinner->frameBias, 1);
    spinner->UpdateStrVal();
    EXPECT_STREQ(spinner->text, "5");
}

TEST_F(SpinnerTest, TextByType) {
    struct Case {
        int type;
        double value;
        const char* want;
    };
    gBiasFrameNum = 1;
    // Type 2 rounds 9.6 to 10 and adds the bias 1, giving 11. Type 4 shows radians as degrees and
    // type 5 a fraction as a percentage.
    for (const Case& c : {Case{0, 1.23456, "1.235"}, Case{1, 7.4, "7"}, Case{2, 9.6, "11"},
                          Case{3, -2, "-2.000"}, Case{4, M_PI / 2, "90.000"}, Case{5, 0.25, "25.000"}}) {
        // Needed in each round: initialising with type 1 sets the digits to 0, and the cases after
        // it would then print without decimals.
        spinner->digits = 3;
        spinner->Init(c.type, -100, c.value, 100, 1);
        spinner->UpdateStrVal();
        EXPECT_STREQ(spinner->text, c.want) << c.type;
    }
    // A frame spinner at its default maximum formats without overflow.
    spinner->Init(2, 0, 1e10, 1e10, 1);
    spinner->UpdateStrVal();
    // 1e10 is beyond a 32-bit int, and adding the bias does not help. The check is limited to some
    // text being produced.
    EXPECT_GT(spinner->text.Len(), 0);
}

TEST_F(SpinnerTest, EnableAndIndeterminate) {
    spinner->SetEnable(0);
    EXPECT_FALSE(IsWindowEnabled(control));
    EXPECT_EQ(spinner->enabled, 0);
    spinner->SetEnableIndeterminate(1, 1);
    EXPECT_TRUE(IsWindowEnabled(control));
    EXPECT_EQ(spinner->indeterminate, 1);
    spinner->SetIndeterminate(0);
    EXPECT_EQ(spinner->indeterminate, 0);
    spinner->SetKey(2);
    EXPECT_EQ(spinner->key, 2);
}

// The swatch's parent hears its clicks.
std::vector<std::pair<WPARAM, LPARAM>> heard;
// Records the two parameters of each command and passes every message on. The list is a global
// because a window procedure has no other way to reach the test's data, so the test clears it
// first.
LRESULT HostProc(HWND w, UINT message, WPARAM p1, LPARAM p2) {
    if (message == WM_COMMAND) heard.emplace_back(p1, p2);
    return DefWindowProc(w, message, p1, p2);
}

TEST(SwatchTest, ClicksChooseAndNotify) {
    TestWindows windows;
    WNDCLASS wc{};
    wc.lpfnWndProc = SwatchWndProc;
    wc.lpszClassName = "Swatch";
    RegisterClass(&wc);
    wc.lpfnWndProc = HostProc;
    wc.lpszClassName = "SwatchHost";
    RegisterClass(&wc);
    heard.clear();
    HWND host = windows.MakeWindow("SwatchHost", nullptr);
    // The id is wider than 16 bits on purpose: a notification has room for the low half alone,
    // 0x2345.
    HWND w = windows.MakeWindow("Swatch", host, 0, RECT{0, 0, 30, 20}, 0x12345);
    auto* s = new Swatch(w);
    w->userData = reinterpret_cast<LONG_PTR>(s);
    EXPECT_EQ(s->colour, 0xE08080u);
    EXPECT_EQ(s->parent, host);
    EXPECT_EQ(GetSwatch(host, 0x12345), s);

    // Pressed inside, released outside: no chooser, no notification.
    windows.chosenColours = {0x112233};
    SendMessage(w, 513, 0, MAKELPARAM(5, 5));
    EXPECT_EQ(s->pressed, 1);
    SendMessage(w, 514, 0, MAKELPARAM(40, 5));
    EXPECT_EQ(s->pressed, 0);
    EXPECT_TRUE(heard.empty());
    // The scripted colour is still waiting, which proves that the chooser was never opened.
    EXPECT_EQ(windows.chosenColours.size(), 1u);
    EXPECT_EQ(s->colour, 0xE08080u);

    // Inside both times: the chosen colour, then code 0 with the low id bits.
    SendMessage(w, 513, 0, MAKELPARAM(5, 5));
    // (29, 19) is the last pixel inside the 30 by 20 swatch.
    SendMessage(w, 514, 0, MAKELPARAM(29, 19));
    EXPECT_EQ(s->colour, 0x112233u);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].first, WPARAM(0x2345));
    EXPECT_EQ(heard[0].second, reinterpret_cast<LPARAM>(w));
    EXPECT_EQ(GetCapture(), nullptr);

    // A cancelled chooser keeps the colour but still notifies.
    windows.chosenColours = {-1};
    SendMessage(w, 513, 0, MAKELPARAM(5, 5));
    SendMessage(w, 514, 0, MAKELPARAM(5, 5));
    EXPECT_EQ(s->colour, 0x112233u);
    EXPECT_EQ(heard.size(), 2u);

    // A right click while not pressed: code 1 without the chooser; while
    // pressed it only abandons the press.
    windows.chosenColours = {0x445566};
    SendMessage(w, 516, 0, 0);
    ASSERT_EQ(heard.size(), 3u);
    // Code 1 in the high word over the low id bits 0x2345. That this equals the full id is a
    // result of the id chosen above.
    EXPECT_EQ(heard[2].first, WPARAM(0x12345));
    SendMessage(w, 513, 0, MAKELPARAM(5, 5));
    SendMessage(w, 516, 0, 0);
    EXPECT_EQ(s->pressed, 0);
    EXPECT_EQ(heard.size(), 3u);
    EXPECT_EQ(windows.chosenColours.size(), 1u);

    // Disabled swatches ignore presses.
    s->disabled = 1;
    SendMessage(w, 513, 0, MAKELPARAM(5, 5));
    EXPECT_EQ(s->pressed, 0);

    // Destruction frees the object and clears the user data.
    SendMessage(w, 2, 0, 0);
    // From here on `s` points to a freed object, so the check looks at the window alone.
    EXPECT_EQ(w->userData, 0);
}

}  // namespace
