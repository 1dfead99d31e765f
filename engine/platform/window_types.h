/*
 * Gives portable code the Win32 vocabulary of handles, structures, message numbers and packing
 * helpers, so window procedures written for that API can compile on macOS. Handles are pointers to
 * structures that are mostly only declared here, so callers pass them around without seeing
 * inside. A message travels as a number with two pointer-sized parameters, which hold either a
 * pointer or two 16-bit halves joined and split by the helpers. The constants are plain numbers
 * that only gain meaning in the field or call they belong to, since the same value recurs in
 * several groups.
 */
#pragma once
// Win32 window, message and drawing types used by the engine's window layer.
// Only what the engine calls; values keep their Win32 meaning.

#include <cstdint>

#include "engine/platform/threads.h"

typedef unsigned int UINT;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef int16_t SHORT;
// The _PTR types follow the pointer width, so a pointer cast into a message parameter or window
// slot comes back whole on 64-bit.
typedef uintptr_t UINT_PTR;
typedef intptr_t INT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef uint16_t ATOM;
typedef DWORD COLORREF;
typedef long HRESULT;

struct MacWindow;
typedef MacWindow* HWND;
typedef void* HINSTANCE;
typedef HINSTANCE HMODULE;

// Drawing objects: a handle is the object's own address.
typedef MacGDIObject* HGDIOBJ;
// These are all one pointer type, so the compiler does not notice a pen passed where a brush is
// expected.
typedef MacGDIObject* HPEN;
typedef MacGDIObject* HBRUSH;
typedef MacGDIObject* HBITMAP;
typedef MacGDIObject* HFONT;

struct MacCursor;
typedef MacCursor* HCURSOR;
typedef MacCursor* HICON;
struct MacDC;
typedef MacDC* HDC;
struct MacMenu;
typedef MacMenu* HMENU;
struct MacResource;
typedef MacResource* HRSRC;
typedef void* HGLOBAL;
typedef void* HIMAGELIST;
typedef HANDLE HDRAWDIB;

typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);
// Unlike a window procedure, a dialog procedure returns whether it handled the message; the
// message's actual result goes through DWLP_MSGRESULT.
typedef INT_PTR (*DLGPROC)(HWND, UINT, WPARAM, LPARAM);
typedef BOOL (*WNDENUMPROC)(HWND, LPARAM);

struct RECT {
    LONG left, top, right, bottom;
};
struct POINT {
    LONG x, y;
};
struct SIZE {
    LONG cx, cy;
};

struct WNDCLASS {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    const char* lpszMenuName;
    const char* lpszClassName;
};

// Height precedes width and y precedes x, so a positional initialiser must list them in that
// order.
struct CREATESTRUCT {
    void* lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy, cx, y, x;
    LONG style;
    const char* lpszName;
    const char* lpszClass;
    DWORD dwExStyle;
};

struct WINDOWPOS {
    HWND hwnd;
    HWND hwndInsertAfter;
    int x, y, cx, cy;
    UINT flags;
};

struct WINDOWPLACEMENT {
    UINT length;
    UINT flags;
    UINT showCmd;
    POINT ptMinPosition;
    POINT ptMaxPosition;
    RECT rcNormalPosition;
};

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};

struct NMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
};

// Asks the owner of a tool for its tip text (notification TTN_GETDISPINFO).
struct NMTTDISPINFO {
    // Must stay first: WM_NOTIFY passes an NMHDR pointer, which the receiver casts to the larger
    // structure once code identifies it.
    NMHDR hdr;
    char* lpszText;
    // Holds at most 79 characters plus the terminating NUL.
    char szText[80];
    HINSTANCE hinst;
    UINT uFlags;
    LPARAM lParam;
};

struct BLENDFUNCTION {
    BYTE BlendOp, BlendFlags, SourceConstantAlpha, AlphaFormat;
};

// The result is unsigned, so a coordinate that may be negative needs a cast to SHORT: -5 is packed
// as 0xFFFB and reads as 65531 until cast.
inline WORD LOWORD(uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
inline WORD HIWORD(uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
// (high << 16) | low, each as 16 bits.
inline LPARAM MAKELPARAM(int low, int high) {
    // Masking stops a negative low half from spilling into the high one: low -5 and high 3 give
    // 0x0003FFFB. The shift is done unsigned because 0xFFFF << 16 does not fit an int, and the
    // result is zero-extended, so it is never negative on 64-bit.
    return static_cast<LPARAM>(
        static_cast<uint32_t>((static_cast<uint32_t>(high & 0xFFFF) << 16) | (low & 0xFFFF)));
}
inline WPARAM MAKEWPARAM(int low, int high) { return static_cast<WPARAM>(MAKELPARAM(low, high)); }

// Window styles.
constexpr DWORD WS_POPUP = 0x80000000u;
constexpr DWORD WS_CHILD = 0x40000000u;
constexpr DWORD WS_MINIMIZE = 0x20000000u;
constexpr DWORD WS_VISIBLE = 0x10000000u;
constexpr DWORD WS_DISABLED = 0x08000000u;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000u;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000u;
constexpr DWORD WS_MAXIMIZE = 0x01000000u;
constexpr DWORD WS_VSCROLL = 0x00200000u;
constexpr DWORD WS_HSCROLL = 0x00100000u;
constexpr DWORD WS_GROUP = 0x00020000u;
constexpr DWORD WS_TABSTOP = 0x00010000u;
constexpr DWORD DS_CONTROL = 0x0400u;
constexpr DWORD BS_DEFPUSHBUTTON = 0x1u;
// The button type is a number in the low four bits, not a set of flags: mask first, then compare
// for equality, as type 3 also has bit 0 set.
constexpr DWORD BS_TYPEMASK = 0xFu;

constexpr DWORD WS_EX_NOPARENTNOTIFY = 0x4u;
constexpr DWORD WS_EX_TRANSPARENT = 0x20u;
constexpr DWORD WS_EX_CONTROLPARENT = 0x10000u;

// GetWindowLong indices.
constexpr int GWL_EXSTYLE = -20;
// Built-in fields have negative indices, which leaves zero and up for byte offsets into a window's
// extra bytes.
constexpr int GWL_STYLE = -16;
constexpr int GWL_ID = -12;
constexpr int GWLP_USERDATA = -21;
constexpr int GWLP_USER2 = -22;
constexpr int GWLP_HWNDPARENT = -8;
constexpr int GWLP_HINSTANCE = -6;
constexpr int GWLP_WNDPROC = -4;
// Dialog words in a dialog's extra bytes.
constexpr int DWLP_MSGRESULT = 0;
constexpr int DWLP_DLGPROC = 8;
constexpr int DWLP_USER = 16;
// Three 8-byte slots at offsets 0, 8 and 16 end at 24; a dialog's own extra data has to start
// after them.
constexpr int DLGWINDOWEXTRA = 24;

// GetWindow relations.
constexpr UINT GW_HWNDFIRST = 0;
constexpr UINT GW_HWNDLAST = 1;
constexpr UINT GW_HWNDNEXT = 2;
constexpr UINT GW_HWNDPREV = 3;
constexpr UINT GW_OWNER = 4;
constexpr UINT GW_CHILD = 5;

// SetWindowPos flags.
constexpr UINT SWP_NOSIZE = 0x1;
constexpr UINT SWP_NOMOVE = 0x2;
constexpr UINT SWP_FRAMECHANGED = 0x20;

// Show states.
constexpr UINT SW_HIDE = 0;
constexpr UINT SW_SHOWNORMAL = 1;
constexpr UINT SW_SHOWMINIMIZED = 2;
constexpr UINT SW_SHOWMAXIMIZED = 3;

// Messages.
constexpr UINT WM_CREATE = 1;
constexpr UINT WM_DESTROY = 2;
constexpr UINT WM_MOVE = 3;
constexpr UINT WM_SIZE = 5;
constexpr UINT WM_ACTIVATE = 6;
constexpr UINT WM_SETFOCUS = 7;
constexpr UINT WM_KILLFOCUS = 8;
constexpr UINT WM_ENABLE = 10;
constexpr UINT WM_SETTEXT = 12;
constexpr UINT WM_GETTEXT = 13;
constexpr UINT WM_GETTEXTLENGTH = 14;
constexpr UINT WM_PAINT = 15;
constexpr UINT WM_CLOSE = 16;
constexpr UINT WM_ERASEBKGND = 20;
constexpr UINT WM_SHOWWINDOW = 24;
constexpr UINT WM_CANCELMODE = 31;
constexpr UINT WM_SETCURSOR = 32;
constexpr UINT WM_NEXTDLGCTL = 40;
constexpr UINT WM_GETFONT = 49;
constexpr UINT WM_WINDOWPOSCHANGED = 71;
constexpr UINT WM_NOTIFY = 78;
constexpr UINT WM_NCCREATE = 129;
constexpr UINT WM_NCCALCSIZE = 131;
constexpr UINT WM_NCACTIVATE = 134;
constexpr UINT WM_GETDLGCODE = 135;
constexpr UINT EM_SETSEL = 177;
constexpr UINT BM_GETCHECK = 240;
constexpr UINT BM_SETCHECK = 241;
constexpr UINT WM_COMMAND = 273;
constexpr UINT CB_ADDSTRING = 323;
constexpr UINT CB_GETCURSEL = 327;
constexpr UINT CB_GETLBTEXT = 328;
// The length leaves out the terminating NUL, so a buffer for CB_GETLBTEXT needs one byte more.
constexpr UINT CB_GETLBTEXTLEN = 329;
constexpr UINT LB_ADDSTRING = 384;
constexpr UINT LB_GETCURSEL = 392;
constexpr UINT LB_GETTEXT = 393;
constexpr UINT LB_GETTEXTLEN = 394;
constexpr UINT WM_MOUSEMOVE = 512;
constexpr UINT WM_LBUTTONDOWN = 513;
constexpr UINT WM_RBUTTONDOWN = 516;
constexpr UINT WM_MOUSEWHEEL = 522;
constexpr UINT WM_PARENTNOTIFY = 528;
constexpr UINT WM_CAPTURECHANGED = 533;
constexpr UINT WM_DROPFILES = 563;
constexpr UINT WM_MOUSELEAVE = 675;
constexpr UINT DM_GETDEFID = 1024;

constexpr WPARAM WA_INACTIVE = 0;
constexpr WPARAM WA_ACTIVE = 1;
constexpr LPARAM HTCLIENT = 1;
constexpr LRESULT DLGC_HASSETSEL = 0x8;
// Already shifted into the high word, with the button id in the low one: id 1 gives 0x534B0001.
// Test the bits in place, not against HIWORD of the result.
constexpr LRESULT DC_HASDEFID = 0x534B0000;
constexpr int IDCANCEL = 2;
constexpr UINT TTN_GETDISPINFO = static_cast<UINT>(-520);
// A marker compared by address and never read as text. It is a macro because a constexpr cannot
// hold a reinterpret_cast.
#define LPSTR_TEXTCALLBACK (reinterpret_cast<char*>(static_cast<intptr_t>(-1)))

constexpr COLORREF CLR_INVALID = 0xFFFFFFFFu;
constexpr int DEFAULT_GUI_FONT = 17;
