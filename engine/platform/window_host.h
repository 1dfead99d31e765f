#pragma once
// The one hook through which a host that supplies windows answers the window
// layer's dialog, screen, window-creation and drawing entry points. The
// library installs none: then every entry point gives its windowless answer
// (no dialog runs, no message box shows, no file is chosen, no screen is
// known, nothing is created or drawn), and the base class gives the same
// answers, so a host overrides only what it supplies.

#include "engine/platform/rstring.h"
#include "engine/platform/window_types.h"

class WindowHost {
public:
    virtual ~WindowHost() = default;

    virtual INT_PTR DialogBoxParam(HINSTANCE, const char*, HWND, DLGPROC, LPARAM) { return -1; }
    virtual HWND CreateDialogParam(HINSTANCE, const char*, HWND, DLGPROC, LPARAM) { return nullptr; }
    virtual int MessageBox(HWND, const char*, const char*, UINT) { return 0; }
    virtual BOOL GetOpenFileName(void*) { return 0; }
    virtual BOOL GetSaveFileName(void*) { return 0; }
    virtual HWND GetDlgItem(HWND, int) { return nullptr; }
    virtual HWND CreateWindowEx(DWORD, const char*, const char*, DWORD, int, int, int, int, HWND, HMENU,
                                HINSTANCE, void*) {
        return nullptr;
    }
    virtual BOOL DestroyWindow(HWND) { return 0; }
    // A message queued for a window (nothing is queued in the library).
    virtual BOOL PostMessage(HWND, UINT, WPARAM, LPARAM) { return 0; }
    // Showing, hiding and moving windows, and the system beep.
    virtual BOOL ShowWindow(HWND, int) { return 0; }
    virtual BOOL MoveWindow(HWND, int, int, int, int, BOOL) { return 0; }
    virtual BOOL MessageBeep(UINT) { return 0; }
    // Tool-tip texts of a control (the tip -1 removes them), the colour
    // chooser (a CHOOSECOLOR record), and the name of the key bound to a
    // command in a context (0 when none).
    virtual void SetMyTips(HWND, const char*, const char*) {}
    virtual BOOL ChooseColor(void*) { return 0; }
    virtual int KeyNameForID(int, int, RString&) { return 0; }

    // Screens: the rectangle of the screen that holds the point (untouched
    // when there is none), the main screen's, and the cursor.
    virtual void GetScreenRectFromPt(POINT, RECT*) {}
    virtual BOOL GetScreenRect(RECT*) { return 0; }
    virtual BOOL SetCursorPos(int, int) { return 0; }
    virtual BOOL GetCursorPos(POINT*) { return 0; }
    // The state of a virtual key as GetKeyState gives it (bit 0x8000 while
    // it is down); no key is down without a host.
    virtual SHORT KeyState(int) { return 0; }

    // Drawing.
    virtual HDC GetDC(HWND) { return nullptr; }
    virtual int ReleaseDC(HWND, HDC) { return 0; }
    virtual HDC CreateCompatibleDC(HDC) { return nullptr; }
    // Answers 1 when it took the device context, so the layer leaves it alone.
    virtual int DeleteDC(HDC) { return 0; }
    virtual HBITMAP CreateBitmap(int, int, UINT, UINT, const void*) { return nullptr; }
    virtual HBITMAP CreateCompatibleBitmap(HDC, int, int) { return nullptr; }
    virtual HGDIOBJ SelectObject(HDC, HGDIOBJ) { return nullptr; }
    virtual HGDIOBJ GetStockObject(int) { return nullptr; }
    virtual int SetBkMode(HDC, int) { return 0; }
    virtual int FillRect(HDC, const RECT*, HBRUSH) { return 0; }
    virtual BOOL MoveToEx(HDC, int, int, POINT*) { return 0; }
    virtual BOOL LineTo(HDC, int, int) { return 0; }
    virtual BOOL Ellipse(HDC, int, int, int, int) { return 0; }
    virtual BOOL BitBlt(HDC, int, int, int, int, HDC, int, int, DWORD) { return 0; }
    // A device-independent bitmap's source rectangle stretched into the destination one.
    virtual BOOL DrawDibDraw(HDC, int, int, int, int, const void*, const void*, int, int, int, int, UINT) {
        return 0;
    }
};

// Null in the library; a host sets it before it opens windows and clears it
// before it goes.
extern WindowHost* windowHost;

// The open-file record of GetOpenFileName and GetSaveFileName (136 bytes).
struct OPENFILENAME {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    const char* lpstrFilter;
    char* lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;
    char* lpstrFile;
    DWORD nMaxFile;
    char* lpstrFileTitle;
    DWORD nMaxFileTitle;
    const char* lpstrInitialDir;
    const char* lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;  // written on success
    const char* lpstrDefExt;
    LPARAM lCustData;
    void* lpfnHook;
    const char* lpTemplateName;
};
static_assert(sizeof(OPENFILENAME) == 136, "the open-file record");

// The colour chooser's record.
struct CHOOSECOLOR {
    DWORD lStructSize;
    HWND hwndOwner;
    HWND hInstance;
    COLORREF rgbResult;      // the initial colour, then the chosen one
    COLORREF* lpCustColors;  // 16 custom colours
    DWORD Flags;
    LPARAM lCustData;
    void* lpfnHook;
    const char* lpTemplateName;
};
