/*
 * Exercises the engine's windowed panels without a real desktop: camera view lookup and scaling,
 * cursor wrapping, mouse button latching, the room editor, message and file boxes, memory drawing,
 * and option buttons. Each test makes its own TestWindows, which creates the windows, holds the
 * cursor position, and supplies scripted answers and commands. The engine code runs against that
 * state, and the test then reads the recorded windows, posts and pixels. Process-wide settings
 * that a test changes, such as a preference or the main window handle, are saved first and put
 * back afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/platform/loggia.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/platform/window_gdi.h"
#include "engine/platform/window_geometry.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/alpha_bitmap.h"
#include "engine/ui/butt.h"
#include "engine/ui/cam_view.h"
#include "engine/ui/room_manager.h"
#include "engine/ui/rooms.h"
#include "engine/ui/screen_geometry.h"
#include "engine/ui/view_layout.h"
#include "testsupport/test_windows.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::TestWindows;

class WindowsTest : public corvex::test::FreshSceneTest {};

TEST_F(WindowsTest, CameraViewsAreFoundByWindowClass) {
    TestWindows windows;
    CamView* docked = windows.MakeCamView(app, 0);
    CamView* floating = windows.MakeCamView(app, 5, true);
    windows.MakeWindow("Viewport", windows.MainClient(app));
    CamView* second = windows.MakeCamView(app, 2);
    // A view whose window is not a camera view is not listed.
    HWND other = windows.MakeWindow("TrackerView", windows.MainClient(app));
    // The window's user data points at a real CamView, so the window class is all that can keep
    // this one off the list.
    CamView stray(other, app, 0);
    other->userData = reinterpret_cast<LONG_PTR>(&stray);
    Tab<CamView*> views;
    ASSERT_EQ(app->CamViewList(views), 3);
    // The docked views come first in creation order and the floating one last, although it was
    // created before the second docked view.
    EXPECT_EQ(views[0], docked);
    EXPECT_EQ(views[1], second);
    EXPECT_EQ(views[2], floating);
    EXPECT_EQ(floating->floating, 1);
    EXPECT_EQ(docked->floating, 0);
    CamView* found = nullptr;
    EXPECT_EQ(CvxI::IsCamVu(docked->hwnd, &found), 1);
    EXPECT_EQ(found, docked);
    // A refused window also clears the output: found still held the docked view from the call
    // above and must come back null.
    EXPECT_EQ(CvxI::IsCamVu(other, &found), 0);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(app->IsShotInCamView(docked->shot), 1);
    views.Free();
}

TEST_F(WindowsTest, ViewLayoutFitsTheImageAndRefusesZeroSizes) {
    TestWindows windows;
    CamView* v = windows.MakeCamView(app, 0, false, RECT{0, 0, 1000, 500});
    app->SetShotAspect(v->shot, 16.0 / 9.0);
    v->ReloadView(1920, 1080);
    // Height is the limit here: 500 / 1080 is about 0.463, and 1920 times that is 888.9, hence the
    // destination width of 889 in a window 1000 wide.
    EXPECT_DOUBLE_EQ(v->scaleY, 500.0 / 1080);
    EXPECT_NEAR(v->scaleX, v->scaleY, 1e-12);
    EXPECT_EQ(v->srcRect.left, 0);
    EXPECT_EQ(v->srcRect.right, 1920);
    EXPECT_EQ(v->srcRect.bottom, 1080);
    EXPECT_EQ(v->dstRect.left, 0);
    EXPECT_EQ(v->dstRect.right, 889);
    EXPECT_EQ(v->dstRect.bottom, 500);
    // Whole image coordinates are pixel centres, so the image's corners lie half a pixel outside
    // the first and last pixels: UV -1 maps to -0.5 and UV 1 to 1919.5.
    EXPECT_EQ(v->UV2Img(PoinT(-1, -1)), PoinT(-0.5, -0.5));
    EXPECT_EQ(v->UV2Img(PoinT(1, 1)), PoinT(1919.5, 1079.5));
    EXPECT_EQ(v->UV2Scn(PoinT(-1, -1)), PoinT(0, 0));
    const PoinT p(123.25, 456.5);
    EXPECT_NEAR(v->Img2UV(v->UV2Img(p)).x, p.x, 1e-9);
    EXPECT_NEAR(v->Scn2Img(v->Img2Scn(p)).y, p.y, 1e-9);
    // Stationary coordinates span the window and not the image, so the range -0.5 to 999.5 of the
    // 1000-pixel width maps to -1 to 1 whatever the zoom.
    EXPECT_EQ(v->ScnToStationary(PoinT(-0.5, -0.5)), PoinT(-1, -1));
    EXPECT_EQ(v->ScnToStationary(PoinT(999.5, 499.5)), PoinT(1, 1));
    // An aspect of 2 on a square image: X pixels are twice as wide.
    app->SetShotAspect(v->shot, 2.0);
    v->ReloadView(1000, 1000);
    EXPECT_NEAR(v->scaleX, 2 * v->scaleY, 1e-12);
    // A window with no area must keep a scale of 1 and an empty source rectangle, so that later
    // divisions by the scale still work.
    CamView* empty = windows.MakeCamView(app, 0, false, RECT{0, 0, 0, 0});
    empty->ReloadView(1920, 1080);
    EXPECT_EQ(empty->scaleX, 1.0);
    EXPECT_EQ(empty->srcRect.right, 0);
    // Width 0 takes the shot's own size.
    v->ReloadView(0, 0);
    EXPECT_EQ(v->imgW, app->GetWidth(v->shot));
}

TEST_F(WindowsTest, CursorWrapsAtTheScreenEdge) {
    TestWindows windows;
    HWND w = windows.MakeWindow("CamVu", nullptr, 0, RECT{0, 0, 1920, 1080});
    int x = 100, y = 50;
    // The cursor jumps 1872 pixels, from 10 to 1882, and the drag origin x moves by the same
    // amount. The drag distance is therefore unchanged: 10 - 100 and 1882 - 1972 are both -90.
    EXPECT_EQ(WrapCursor(w, 0, MAKELPARAM(10, 500), &x, &y), 1);
    EXPECT_EQ(windows.cursor.x, 1882);
    EXPECT_EQ(x, 100 + 1872);
    EXPECT_EQ(y, 50);
    EXPECT_EQ(recent_screen_width, 1920);
    // This point is near the right and the bottom edge at once, so both directions wrap and the
    // result is 3, where the left edge alone gave 1.
    EXPECT_EQ(WrapCursor(w, 0, MAKELPARAM(1900, 1070), &x, &y), 3);
    EXPECT_EQ(WrapCursor(w, 0, MAKELPARAM(500, 500), &x, &y), 0);
    const int saved = PrefI(20);
    // A zero in this preference turns wrapping off, even at a point close to two edges.
    SetPrefI(20, 0);
    EXPECT_EQ(WrapCursor(w, 0, MAKELPARAM(10, 10), &x, &y), 0);
    SetPrefI(20, saved);
}

TEST_F(WindowsTest, ClickOnClickOffLatchesTheButton) {
    TestWindows windows;
    HWND cam = windows.MakeWindow("CamVu", nullptr);
    HWND plain = windows.MakeWindow("Plain", nullptr);
    const int saved = click_on_off;
    click_on_off = 1;
    ResetMouseTweaks();
    // The three values are variables because TweakMouseMessage may rewrite them: further down, a
    // press comes back as a release and a cleared p1 gains its button bit.
    UINT m = 513;
    WPARAM p1 = 0;
    LPARAM p2 = 0;
    EXPECT_EQ(TweakMouseMessage(cam, m, p1, p2), 1);  // starts the operation
    m = 514;
    EXPECT_EQ(TweakMouseMessage(cam, m, p1, p2), 0);  // the release is dropped
    // While the latch holds, a message with no button down is given bit 1, so the view sees a
    // continuing drag although the button is up.
    m = 512;
    p1 = 0;
    EXPECT_EQ(TweakMouseMessage(cam, m, p1, p2), 1);
    EXPECT_EQ(p1 & 1, 1u);
    // The capture plays the part of the operation begun by the first press. The next press then
    // leaves as 514, which the view handles as the release.
    SetCapture(cam);
    m = 513;
    EXPECT_EQ(TweakMouseMessage(cam, m, p1, p2), 1);
    EXPECT_EQ(m, 514u);  // the second press ends it
    ReleaseCapture();
    // Latches once more so that a message to a window of another class has something to clear;
    // afterwards even the camera window gets p1 unchanged.
    m = 513;
    TweakMouseMessage(cam, m, p1, p2);
    m = 512;
    p1 = 0;
    TweakMouseMessage(plain, m, p1, p2);  // other windows clear the latches
    EXPECT_EQ(p1, 0u);
    m = 512;
    TweakMouseMessage(cam, m, p1, p2);
    EXPECT_EQ(p1, 0u);
    click_on_off = saved;
    ResetMouseTweaks();
}

// The room editor, driven as a modal dialog.
struct EditorRun {
    // Carries the manager into the dialog procedure through the single pointer-sized parameter of
    // DialogBoxParam.
    RoomManager* manager;
};

// Minimal host for the manager's editor calls. The manager pointer is static because it arrives
// with the initial message alone, while the closing command needs it later; this works for one
// open dialog at a time.
INT_PTR RoomEditorProc(HWND d, UINT message, WPARAM p1, LPARAM p2) {
    static RoomManager* m = nullptr;
    if (message == 272) {
        m = reinterpret_cast<EditorRun*>(p2)->manager;
        m->EditInit(d);
        return 1;
    }
    if (message == WM_COMMAND && (p1 & 0xFFFF) == 1) {
        // EditClose comes before EndDialog because it takes the edited values from the dialog's
        // controls, which must still exist.
        m->EditClose(d);
        EndDialog(d, 1);
    }
    return 0;
}

TEST_F(WindowsTest, TheRoomEditorReadsAndWritesItsControls) {
    TestWindows windows;
    RoomManager m(app);
    ASSERT_EQ(m.NRoom(), kFactoryRooms);
    corvex::test::DialogTemplate t;
    for (int id : {kRoomPanel, kRoomSecondary, kRoomView, kRoomDialog})
        t.controls.emplace_back(id, "ComboBox");
    for (int id : {kRoomName, kRoomHelp}) t.controls.emplace_back(id, "Edit");
    t.controls.emplace_back(kRoomShowTimeBar, "Button");
    // Registers the template under an integer resource id, which Windows passes in place of a name
    // as a small number cast to a pointer.
    windows.templates[777] = t;
    const char* tmpl = reinterpret_cast<const char*>(static_cast<uintptr_t>(777));
    m.editIndex = 7;  // Lens
    std::vector<std::string> panels;
    int panelSel = -2;
    // The hook runs after EditInit has filled the controls and makes the user's edits. The
    // scripted command 1 then closes the dialog, so DialogBoxParam returns without outside input.
    windows.afterInit = [&](HWND d) {
        panels = windows.Items(GetDlgItem(d, kRoomPanel));
        panelSel = static_cast<int>(SendDlgItemMessage(d, kRoomPanel, 327, 0, 0));
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, kRoomPanel)));  // a factory room keeps its panel
        SetWindowRString(d, kRoomName, "Lens Two");
        SendDlgItemMessage(d, kRoomDialog, 334, 5, 0);  // "Floating Camera"
        CheckDlgButton(d, kRoomShowTimeBar, 0);
    };
    windows.script.push_back({WM_COMMAND, 1, 0});
    EditorRun run{&m};
    EXPECT_EQ(DialogBoxParam(nullptr, tmpl, nullptr, RoomEditorProc, reinterpret_cast<LPARAM>(&run)), 1);
    // List positions are not panel numbers: "Lens" stands at position 8 but is stored as panel 3,
    // and position 5 in the second run is stored as panel 10.
    ASSERT_EQ(panels.size(), size_t(2 + kRoomPanels));
    EXPECT_EQ(panels[0], "Do not change panel");
    EXPECT_EQ(panels[8], "Lens");
    EXPECT_EQ(panelSel, 8);
    RoomSpec r;
    m.GetRoom(7, r);
    EXPECT_STREQ(r.name, "Lens Two");
    EXPECT_EQ(r.panel, 3);
    EXPECT_STREQ(r.dialog, "");  // not editable on a factory room
    // The flag has the opposite sense of the checkbox: clearing "show time bar" sets bit 1, and
    // ticking it in the second run leaves the bit clear.
    EXPECT_EQ(r.flags & 1, 1u);

    // Adding: a room of the user's, inserted at the edited index.
    m.adding = 1;
    m.editIndex = 0;
    windows.afterInit = [&](HWND d) {
        SendDlgItemMessage(d, kRoomPanel, 334, 5, 0);  // "Flex": panel 10
        SendDlgItemMessage(d, kRoomDialog, 334, 5, 0);
        CheckDlgButton(d, kRoomShowTimeBar, 1);
    };
    windows.script.push_back({WM_COMMAND, 1, 0});
    EXPECT_EQ(DialogBoxParam(nullptr, tmpl, nullptr, RoomEditorProc, reinterpret_cast<LPARAM>(&run)), 1);
    ASSERT_EQ(m.NRoom(), kFactoryRooms + 1);
    m.GetRoom(0, r);
    // The hook typed no name this time, so the new room gets the default one; its icon follows the
    // chosen panel. Unlike the factory room above, it accepts the dialog choice.
    EXPECT_STREQ(r.name, "Unnamed");
    EXPECT_EQ(r.panel, 10);
    EXPECT_EQ(r.icon, 10);
    EXPECT_STREQ(r.dialog, "Floating Camera");
    EXPECT_EQ(r.flags & 1, 0u);
    // Entering it posts its command to the main window.
    HWND main = windows.MakeWindow("MainWindow", nullptr);
    HWND savedMain = hMainWindow;
    hMainWindow = main;
    m.EnterRoom(0, 0);
    ASSERT_EQ(windows.posted.size(), 1u);
    EXPECT_EQ(windows.posted[0].window, main);
    EXPECT_EQ(windows.posted[0].message, WM_COMMAND);
    EXPECT_EQ(windows.posted[0].p1, 40231u);
    hMainWindow = savedMain;
}

TEST_F(WindowsTest, ScriptedBoxesFilesAndTheStatusLine) {
    TestWindows windows;
    windows.boxAnswers = {6, 7};
    EXPECT_EQ(MessageBox(nullptr, "Save?", "Corvex", 67), 6);
    EXPECT_EQ(MessageBox(nullptr, "Sure?", "Corvex", 67), 7);
    // The two answers are used up, so this box returns 0, yet its text is still recorded as the
    // third.
    EXPECT_EQ(MessageBox(nullptr, "More?", "Corvex", 48), 0);
    ASSERT_EQ(windows.boxTexts.size(), 3u);
    EXPECT_EQ(windows.boxTexts[1], "Sure?");
    windows.chosenFiles = {"/tmp/shots/a.cxi", ""};
    char name[64] = "";
    OPENFILENAME r{};
    r.lStructSize = sizeof r;
    r.lpstrFile = name;
    r.nMaxFile = sizeof name;
    EXPECT_EQ(GetOpenFileName(&r), 1);
    EXPECT_STREQ(name, "/tmp/shots/a.cxi");
    // The extension offset counts characters from the start of the full path: in
    // "/tmp/shots/a.cxi" the "c" after the dot is at index 13.
    EXPECT_EQ(r.nFileExtension, 13);
    EXPECT_EQ(GetSaveFileName(&r), 0);
    // The open box took the first entry and the save box before this one the second, so this call
    // finds none left and also returns 0.
    EXPECT_EQ(GetSaveFileName(&r), 0);

    HWND status = windows.MakeStatusLine();
    OpenLoggia();
    ASSERT_NE(loggia, nullptr);
    loggia->ForwardToStatus("Zoom: 46.3%");
    EXPECT_STREQ(status->text, "Zoom: 46.3%");
}

TEST_F(WindowsTest, BitmapsAndLinesDrawIntoMemory) {
    TestWindows windows;
    uint8_t* px = static_cast<uint8_t*>(std::malloc(4 * 4 * 4));
    for (int i = 0; i < 16; i++) {
        px[4 * i] = 10;       // blue
        px[4 * i + 1] = 20;   // green
        px[4 * i + 2] = 200;  // red
        px[4 * i + 3] = 255;
    }
    AlphaBitmap b;
    b.BuildDirect(4, 4, px);
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP made = b.Bitmap(dc, 0);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(b.pixels, nullptr);  // dropped once the bitmap exists
    // The second request must return the same handle, since the pixels to build another from are
    // gone.
    EXPECT_EQ(b.Bitmap(dc, 0), made);
    HDC src = CreateCompatibleDC(nullptr);
    SelectObject(src, made);
    HBITMAP canvas = CreateCompatibleBitmap(dc, 8, 8);
    SelectObject(dc, canvas);
    HBRUSH grey = CreateSolidBrush(0x00404040);
    RECT all{0, 0, 8, 8};
    FillRect(dc, &all, grey);
    BitBlt(dc, 2, 2, 4, 4, src, 0, 0, 0xCC0020);
    HPEN pen = CreatePen(0, 1, 0x0000FF00);
    SelectObject(dc, pen);
    MoveToEx(dc, 0, 7, nullptr);
    LineTo(dc, 8, 7);
    auto* mem = static_cast<corvex::test::MemBitmap*>(canvas);
    EXPECT_EQ(mem->At(0, 0), 0x00404040u);
    // The source covers 2 to 5 on both axes, so (3, 3) is inside it. Colours read as blue, green,
    // red from the high byte down: 10, 20, 200 gives 0A, 14, C8.
    EXPECT_EQ(mem->At(3, 3), 0x000A14C8u);
    // LineTo leaves out its end point, so a line to x = 8 is needed to colour the last pixel at x
    // = 7.
    EXPECT_EQ(mem->At(7, 7), 0x0000FF00u);
    DeleteObject(pen);
    DeleteObject(grey);
    DeleteObject(canvas);
    DeleteDC(src);
    DeleteDC(dc);
}

// Leaves the id of the last command on the window itself, so the button test can see what its
// panel was told.
LRESULT RecordCommands(HWND w, UINT message, WPARAM p1, LPARAM p2) {
    if (message == WM_COMMAND) w->userData2 = static_cast<LONG_PTR>(p1 & 0xFFFF);
    return DefWindowProc(w, message, p1, p2);
}

TEST_F(WindowsTest, ButtonsKeepOptionKindsAndMoveTheirHighlight) {
    TestWindows windows;
    WNDCLASS wc{};
    wc.lpfnWndProc = RecordCommands;
    wc.lpszClassName = "Panel";
    RegisterClass(&wc);
    HWND panel = windows.MakeWindow("Panel", nullptr);
    HWND bw = windows.MakeWindow("Button", panel, 0, RECT{0, 0, 40, 20}, 1234);
    Butt b(bw);
    bw->userData = reinterpret_cast<LONG_PTR>(&b);
    EXPECT_EQ(GetButt(panel, 1234), &b);
    EXPECT_EQ(GetButt(bw, -1), &b);
    // With no options the undecided state goes into check. Once options exist, the same call below
    // sets option to -1 and leaves check at 0.
    b.SetIndeterminate();
    EXPECT_EQ(b.check, -1);
    EXPECT_EQ(b.Indeterminate(), 1);
    b.SetCheck(0);
    // Texts and image indices keep their kinds whatever their values.
    b.AddOption("first");
    b.AddOption(5000);
    b.AddOption(3);
    EXPECT_STREQ(b.OptionText(0), "first");
    EXPECT_EQ(b.OptionText(1), nullptr);
    EXPECT_EQ(b.options[1].image, 5000);
    // Changing an option may change its kind too: the first one turns from a text into an image
    // index, so its text is gone.
    b.ChgOption(0, 7);
    EXPECT_EQ(b.OptionText(0), nullptr);
    b.SetIndeterminate();
    EXPECT_EQ(b.option, -1);
    EXPECT_EQ(b.check, 0);
    b.SetOption(0);

    b.highlighted = 1;
    // One step takes 120 wheel units, and parts of a step add up: 60 moves nothing, another 60
    // moves up one. Then -130 moves down one and leaves -10 for the next call.
    butt_wheel_rest = 0;
    b.DropMouseWheel(60);
    EXPECT_EQ(b.highlighted, 1);
    b.DropMouseWheel(60);
    EXPECT_EQ(b.highlighted, 0);
    b.highlighted = 1;
    b.DropMouseWheel(-130);
    EXPECT_EQ(b.highlighted, 2);
    EXPECT_EQ(butt_wheel_rest, -10);
    // The highlight is already on the last of three options and stays there, so the keys do not
    // wrap round.
    b.DoKey(40);
    EXPECT_EQ(b.highlighted, 2);
    b.DoKey(36);
    EXPECT_EQ(b.highlighted, 0);
    b.DoKey(35);
    // Takes the highlighted option and sends the button's id to the parent, whose procedure stored
    // it in userData2.
    b.DoKey(13);
    EXPECT_EQ(b.option, 2);
    EXPECT_EQ(panel->userData2, 1234);

    b.FlyOutNow();
    ASSERT_NE(b.flyout, nullptr);
    EXPECT_EQ(b.itemHeight, 20);
    // With the pointer inside the flyout the arrow keys only beep.
    RECT fr{};
    GetWindowRect(b.flyout, &fr);
    windows.cursor = POINT{fr.left + 2, fr.top + 2};
    b.DoKey(38);
    EXPECT_EQ(b.highlighted, 2);
    windows.cursor = POINT{fr.right + 50, fr.top};
    b.DoKey(38);
    EXPECT_EQ(b.highlighted, 1);
    b.DoKey(27);
    EXPECT_EQ(b.flyout, nullptr);
    // A single option leaves nothing to choose between, so no flyout opens.
    b.ClearOptions();
    b.AddOption("only");
    b.FlyOutNow();
    EXPECT_EQ(b.flyout, nullptr);
}

}  // namespace
