#pragma once
// A test window layer for the engine's own windows and dialogs: it keeps
// window records of the engine's window data model, runs dialog procedures
// (the init message, then scripted control messages), answers message boxes
// and file dialogs from a script, knows one screen, and draws lines,
// rectangles, ellipses and bitmaps into memory bitmaps that tests read back.
// One instance at a time is the engine's window host while it lives. It is
// also the window thread of the inter-thread channel: a modal dialog whose
// script has run out delivers other threads' messages while a progress
// worker still runs, so a worker's end report ends its dialog.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/platform/window.h"
#include "engine/platform/window_gdi.h"
#include "engine/platform/window_host.h"
#include "engine/platform/window_itm.h"

class CamView;
class CvxI;

namespace corvex::test {

// A 32-bit memory bitmap, pixels 0x00BBGGRR by rows from the top.
class MemBitmap : public MacBitmap {
public:
    MemBitmap(int w, int h) : width(w), height(h), pixels(size_t(w > 0 ? w : 0) * (h > 0 ? h : 0), 0) {}
    uint32_t At(int x, int y) const { return pixels[size_t(y) * width + x]; }
    void Put(int x, int y, uint32_t c) {
        if (x >= 0 && y >= 0 && x < width && y < height) pixels[size_t(y) * width + x] = c;
    }
    int width, height;
    std::vector<uint32_t> pixels;
};

// A control message sent to a dialog's procedure after its init message.
struct ScriptedMessage {
    UINT message;
    WPARAM p1;
    LPARAM p2;
};

// What a dialog template holds: its controls by id and class
// ("Button", "ComboBox", "Edit" or any registered class).
struct DialogTemplate {
    std::vector<std::pair<int, std::string>> controls;
};

class TestWindows : public WindowHost {
public:
    TestWindows();
    ~TestWindows() override;
    TestWindows(const TestWindows&) = delete;
    TestWindows& operator=(const TestWindows&) = delete;

    // A window record of the class (registered with DefWindowProc when
    // unknown) under parent, its user data set; destroyed with the layer.
    HWND MakeWindow(const char* cls, HWND parent, LONG_PTR userData = 0, RECT r = RECT{0, 0, 100, 100},
                    int id = 0);
    // The instance's main client window, made when it has none.
    HWND MainClient(CvxI* app);
    // A camera view of that kind in a "CamVu" window: docked in the main
    // client window, or floating (listed among the instance's floating
    // windows). Owned by the layer.
    CamView* MakeCamView(CvxI* app, int kind, bool floating = false, RECT r = RECT{0, 0, 1000, 500});
    // A status-line window that takes the log's information messages.
    HWND MakeStatusLine();

    // Dialogs by template id (the resource number as the template pointer).
    std::map<uintptr_t, DialogTemplate> templates;
    // Sent in order to the next modal dialog; the dialog ends with the
    // result of EndDialog, or with `unended` when the script runs out.
    std::deque<ScriptedMessage> script;
    INT_PTR unended = 2;
    // A hook run when the dialog's controls exist, before its init message
    // (attaches the control objects the real controls' classes would make).
    std::function<void(HWND)> beforeInit;
    // A hook run after the init message, before the script (reads the controls).
    std::function<void(HWND)> afterInit;
    // A hook run when the script has run out, before other threads' messages
    // are delivered.
    std::function<void(HWND)> afterScript;
    // The longest a dialog waits for a running worker's report.
    int workerWaitMs = 60000;
    // System beeps sounded, and the windows ShowWindow hid (and did not show again).
    int beeps = 0;
    std::set<HWND> hidden;
    // Answers of message boxes in order (0 once they run out), and what was asked.
    std::deque<int> boxAnswers;
    std::vector<std::string> boxTexts;
    // Chosen files in order; an empty text cancels. A text may hold zeros
    // (a folder and the names chosen in it).
    std::deque<std::string> chosenFiles;
    // What each file dialog was asked.
    struct FileRequest {
        bool save;
        DWORD filterIndex, flags, maxFile;
        std::string file, initialDir, defExt, title;
        // The filter's texts, each with its zero, up to the empty pair's.
        std::string filter;
    };
    std::vector<FileRequest> fileRequests;
    // Colours chosen in order (-1 cancels; none left cancels).
    std::deque<long long> chosenColours;
    // Tool-tip texts by control (the removed ones are erased and listed), and
    // the key names by (command, context).
    std::map<HWND, std::string> tips;
    std::vector<HWND> tipsRemoved;
    std::map<std::pair<int, int>, std::string> keyNames;
    RECT screen{0, 0, 1920, 1080};
    // Several screens when not empty (the first is the main one): a point
    // gets the screen holding it, or the nearest.
    std::vector<RECT> screens;
    POINT cursor{0, 0};
    // Virtual keys held down (16 Shift, 17 Ctrl), as GetKeyState and
    // GetAsyncKeyState report them.
    std::set<int> keysDown;
    // Messages posted, in order: window, message, first parameter.
    struct Posted {
        HWND window;
        UINT message;
        WPARAM p1;
        std::string text;  // a posted WM_SETTEXT's text, copied when posted
    };
    std::vector<Posted> posted;
    // Windows made through CreateWindowEx, with their creation parameters.
    std::vector<std::pair<HWND, void*>> created;

    // The combo-box entries and selection, and the check state, of a control.
    std::vector<std::string> Items(HWND control) const;

    INT_PTR DialogBoxParam(HINSTANCE, const char*, HWND, DLGPROC, LPARAM) override;
    HWND CreateDialogParam(HINSTANCE, const char*, HWND, DLGPROC, LPARAM) override;
    int MessageBox(HWND, const char*, const char*, UINT) override;
    BOOL GetOpenFileName(void* record) override;
    BOOL GetSaveFileName(void* record) override;
    HWND GetDlgItem(HWND, int) override;
    HWND CreateWindowEx(DWORD, const char*, const char*, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE,
                        void*) override;
    BOOL DestroyWindow(HWND) override;
    BOOL PostMessage(HWND, UINT, WPARAM, LPARAM) override;
    BOOL ShowWindow(HWND, int) override;
    BOOL MoveWindow(HWND, int, int, int, int, BOOL) override;
    BOOL MessageBeep(UINT) override;
    void SetMyTips(HWND, const char*, const char*) override;
    BOOL ChooseColor(void*) override;
    int KeyNameForID(int, int, RString&) override;
    void GetScreenRectFromPt(POINT, RECT*) override;
    BOOL GetScreenRect(RECT*) override;
    BOOL SetCursorPos(int, int) override;
    BOOL GetCursorPos(POINT*) override;
    SHORT KeyState(int key) override;
    HDC GetDC(HWND) override;
    int ReleaseDC(HWND, HDC) override;
    HDC CreateCompatibleDC(HDC) override;
    int DeleteDC(HDC) override;
    HBITMAP CreateBitmap(int, int, UINT, UINT, const void*) override;
    HBITMAP CreateCompatibleBitmap(HDC, int, int) override;
    HGDIOBJ SelectObject(HDC, HGDIOBJ) override;
    HGDIOBJ GetStockObject(int) override;
    int SetBkMode(HDC, int) override;
    int FillRect(HDC, const RECT*, HBRUSH) override;
    BOOL MoveToEx(HDC, int, int, POINT*) override;
    BOOL LineTo(HDC, int, int) override;
    BOOL Ellipse(HDC, int, int, int, int) override;
    BOOL BitBlt(HDC, int, int, int, int, HDC, int, int, DWORD) override;

    struct Control {
        int check = 0;
        int selection = -1;
        int position = 0;  // a progress bar's
        std::vector<std::string> items;
    };
    std::map<HWND, Control> controls;
    // The dialog procedures of the dialogs made, which messages sent to a
    // dialog window reach first, as the dialog manager's do.
    std::map<HWND, DLGPROC> dialogProcs;

private:
    struct Device {
        MemBitmap* bitmap = nullptr;
        HGDIOBJ pen = nullptr;
        HGDIOBJ brush = nullptr;
        POINT at{0, 0};
        int bkMode = 2;
    };
    HWND MakeDialog(const char* tmpl, HWND owner);
    BOOL ChooseFile(void* record, bool save);
    Device* Dev(HDC dc);
    uint32_t PenColour(const Device& d) const;

    std::vector<HWND> windows_;
    std::vector<std::unique_ptr<CamView>> views_;
    std::vector<CvxI*> apps_;
    std::map<HDC, Device> devices_;
    // What a new device context holds, as GDI gives every context a pen and
    // a brush, so that restoring the one found there never selects nothing.
    MacPen defaultPen_{0, 1, 0};
    MacBrush defaultBrush_{0x00FFFFFF};
    WindowHost* previous_;
    ITMSource channel_{-1, -1};
    ITMSource* previousChannel_ = nullptr;
    HWND statusLine_ = nullptr;
};

}  // namespace corvex::test
