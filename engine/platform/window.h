#pragma once
// The engine's Win32-style window layer: a data model of windows (MacWindow)
// with parent/child/sibling links, styles, properties, timers, focus and
// capture, registered window classes and the standard message defaults.
// In the library build nothing creates a window, so at run time the only
// window is the desktop window; every call on a null or stale window returns
// its neutral value (0, null, false or an empty text). The layer is used from
// one thread and is not locked.

#include <cstdint>

#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"
#include "engine/platform/threads.h"
#include "engine/platform/window_types.h"

class ToolTipTool;

// Present for dialogs: the control that had the focus, and how the dialog ended.
struct MyDialogInfo {
    HWND focus;
    int ended;
    INT_PTR result;
};

struct MacTimer {
    HWND window;
    UINT_PTR id;
};

struct MacProp {
    char* name;  // heap copy
    HANDLE value;
};

// A delivery marker of this value stops all message delivery to the window.
constexpr uint32_t kMacNoDelivery = 2989;
constexpr int kMacWindowPool = 4096;
// "Use default" position of a new window's left edge.
constexpr LONG kMacDefaultPos = static_cast<LONG>(0x80000000u);

struct MacWindow {
    MacWindow* nextWindow = nullptr;  // global window list, starting at the desktop
    HWND parent = nullptr;
    HWND child = nullptr;
    HWND sibling = nullptr;
    DWORD exStyle = 0;
    DWORD style = 0;
    HMENU menu = nullptr;
    WNDPROC proc = nullptr;
    RString className;
    HINSTANCE instance = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    LONG_PTR userData = 0;
    LONG_PTR userData2 = 0;
    LONG_PTR controlId = 0;
    BYTE* extra = nullptr;  // GlobalAlloc block of extraSize bytes
    int extraSize = 0;
    // Window rectangle: screen coordinates for a top-level window, relative to
    // the parent's window rectangle for a child. Client rectangle: the client
    // area inside the window, relative to the window rectangle's corner.
    RECT rcWindow{kMacDefaultPos, 0, 0, 0};
    RECT rcClient{0, 0, 0, 0};
    RString text;
    Tab<MacTimer> timers;
    MyDialogInfo* dialog = nullptr;
    ourThreadID thread{0};
    ToolTipTool* tip = nullptr;
    uint32_t marker = 0;
    uint8_t inUse = 0;
    Tab<MacProp> props;
};

// The application's main window; null in the library build.
extern HWND hMainWindow;

// Window records -------------------------------------------------------------

// A record from the pool of kMacWindowPool (the general allocator once the pool
// is empty), owned by the calling thread, appended to the window list.
HWND NewMacWindowStruct();
// Unlinks w from the window list, its parent's child list and the sibling
// chain, frees what it owns and returns the record. Its children lose their parent.
void DeleteMacWindowStruct(HWND w);
// Pooled records in use.
int MacWindowsInUse();
// Head of the global window list (follow nextWindow).
HWND MacWindowList();
// Links w as the last child of parent (of the desktop when parent is null).
void MacWindowLink(HWND w, HWND parent);
// The record-building half of window creation, for a host that supplies real
// windows: a record of a registered class (procedure, cursor, brush, extra
// bytes), positioned and linked below parent. Sends no messages; null when the
// class is unknown or parent is stale.
HWND MacNewWindowRecord(DWORD exStyle, const char* className, const char* text, DWORD style, int x, int y,
                        int cx, int cy, HWND parent, int id);

BOOL IsWindow(HWND w);
HWND GetDesktopWindow();
BOOL IsSameThreadAs(HWND w);

// Structure ------------------------------------------------------------------

HWND GetParent(HWND w);
HWND GetParentOnly(HWND w);  // the parent only when w has the child style
BOOL IsChild(HWND parent, HWND w);
HWND GetTopLevelWindow(HWND w);  // first of w and its ancestors with a procedure
HWND GetTopWindow(HWND w);
HWND GetWindow(HWND w, UINT relation);
HMENU GetMenu(HWND w);
HWND GetLastActivePopup(HWND w);

LONG GetWindowLong(HWND w, int index);
LONG SetWindowLong(HWND w, int index, LONG value);
LONG_PTR GetWindowLongPtr(HWND w, int index);
LONG_PTR SetWindowLongPtr(HWND w, int index, LONG_PTR value);
int GetDlgCtrlID(HWND w);

// Classes ----------------------------------------------------------------------

ATOM RegisterClass(const WNDCLASS* wc);  // replaces the fields of an existing name
BOOL GetClassInfo(HINSTANCE module, const char* name, WNDCLASS* out);
int GetClassName(HWND w, char* buffer, int size);
int GetClassName(HWND w, RString& out);
void RegisterKaDialog();
void RegisterKaEdit();
void RegisterKaProgress();
void RegisterKaScroll();

// Properties -------------------------------------------------------------------

BOOL SetProp(HWND w, const char* name, HANDLE value);
HANDLE GetProp(HWND w, const char* name);
HANDLE RemoveProp(HWND w, const char* name);
void RemoveAllProps(HWND w);

// Messages ---------------------------------------------------------------------

LRESULT SendMessage(HWND w, UINT message, WPARAM p1, LPARAM p2);
LRESULT CallWindowProc(WNDPROC proc, HWND w, UINT message, WPARAM p1, LPARAM p2);
BOOL PostMessage(HWND w, UINT message, WPARAM p1, LPARAM p2);
LRESULT SendInterThreadMessage(HWND w, UINT message, WPARAM p1, LPARAM p2);
int InterThreadMessageBox(HWND w, const char* text, const char* caption, UINT style);
void SendParentNotify(HWND w, UINT event);
LRESULT DefWindowProc(HWND w, UINT message, WPARAM p1, LPARAM p2);
void PostQuitMessage(int code);

BOOL SetWindowText(HWND w, const char* text);
int GetWindowText(HWND w, char* buffer, int size);
int GetWindowTextLength(HWND w);

// State ------------------------------------------------------------------------

BOOL EnableWindow(HWND w, BOOL enable);  // whether w was disabled before
BOOL IsWindowEnabled(HWND w);
BOOL IsWindowVisible(HWND w);
BOOL IsIconic(HWND w);
BOOL IsZoomed(HWND w);
HWND SetCapture(HWND w);
BOOL ReleaseCapture();
HWND GetCapture();
HWND GetFocus();
HWND GetActiveWindow();
HWND GetForegroundWindow();
void UnFocus(HWND w);
void UnActive(HWND w);
void ActiveWindowChanged(HWND w);

// Records a timer of w (of the process when w is null) for a host's timer source.
void MacAddTimer(HWND w, UINT_PTR id);
BOOL KillTimer(HWND w, UINT_PTR id);
void KillAllTimers(HWND w);
UINT_PTR SetTimer(HWND w, UINT_PTR id, UINT ms, void* callback);

BOOL UpdateWindow(HWND w);
BOOL RedrawWindow(HWND w, const RECT* rect, void* region, UINT flags);

// Tool tips --------------------------------------------------------------------

// Tip of one window: it subclasses the window's procedure (the old one stays
// reachable through CallWindowProc) and holds the text, or LPSTR_TEXTCALLBACK
// to ask the parent when the tip is needed.
class ToolTipTool {
public:
    static constexpr UINT_PTR kTimerId = 2323;

    ToolTipTool(HWND w, const char* text);
    ~ToolTipTool();
    ToolTipTool(const ToolTipTool&) = delete;
    ToolTipTool& operator=(const ToolTipTool&) = delete;

    void SetText(const char* text);
    // The text to show; asks the parent (notification TTN_GETDISPINFO) for a
    // callback text.
    void GetString(RString& out);
    void TTipDown();
    static LRESULT Proc(HWND w, UINT message, WPARAM p1, LPARAM p2);

    HWND window;
    WNDPROC oldProc;
    HWND tipWindow = nullptr;
    RString text;
    bool callback = false;
};

void SetHWNDTTip(HWND w, const char* text);

// Placeholders: nothing creates, shows or moves a window in the library build.
HWND CreateWindowEx(DWORD exStyle, const char* className, const char* text, DWORD style, int x, int y, int cx,
                    int cy, HWND parent, HMENU menu, HINSTANCE instance, void* param);
BOOL DestroyWindow(HWND w);
BOOL SetForegroundWindow(HWND w);
HWND SetFocus(HWND w);
HWND SetActiveWindow(HWND w);
BOOL ShowWindow(HWND w, int show);
BOOL SetWindowPos(HWND w, HWND after, int x, int y, int cx, int cy, UINT flags);
BOOL MoveWindow(HWND w, int x, int y, int cx, int cy, BOOL repaint);
BOOL BringWindowToTop(HWND w);
BOOL InvalidateRect(HWND w, const RECT* rect, BOOL erase);
HDC BeginPaint(HWND w, PAINTSTRUCT* ps);
BOOL EndPaint(HWND w, const PAINTSTRUCT* ps);
BOOL EnumChildWindows(HWND w, WNDENUMPROC proc, LPARAM param);
void SetMinimumSize(HWND w, int cx, int cy);
void MasterDump();
void DumpMacWindow(HWND w);
void AddFocusHandler(HWND w);
void RecursivePosChanged(HWND w);
void SetMacWindowModified(HWND w, BOOL modified);
void PromoteToDialogLayer(HWND w);
