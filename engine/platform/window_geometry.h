#pragma once
// Window geometry: window and client rectangles, coordinate mapping, hit
// testing, frame adjustment, screen rectangles and system metrics.

#include "engine/platform/window_types.h"

constexpr int kMacMenuBarHeight = 22;

// The stored rectangle grown by AdjustWindowRectEx and moved by each parent
// while the window is a child; zero rectangle and 0 for a non-window.
BOOL GetWindowRect(HWND w, RECT* r);
// (0, 0, client width, client height); zero rectangle and 0 for a non-window.
BOOL GetClientRect(HWND w, RECT* r);
// Widths of the frame around w's client area (left, top, right, bottom);
// zero for a non-window or one still at the default position.
RECT MacWindowBorders(HWND w);
// Screen position of the client area's corner of w; (0, 0) for null (the screen).
POINT ClientOrigin(HWND w);
BOOL ClientToScreen(HWND w, POINT* p);
BOOL ScreenToClient(HWND w, POINT* p);
BOOL ClientToScreen(HWND w, RECT* r);
BOOL ScreenToClient(HWND w, RECT* r);
// Adds (client origin of from - client origin of to) to each point; a null
// window stands for the screen. Returns the offset as (dy << 16) | dx.
int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count);

// The deepest visible, enabled, not minimised window under p (screen
// coordinates); transparent windows are skipped.
HWND WindowFromPoint(POINT p);
// The same below w, p in w's client coordinates; w itself when p lies in w
// but in none of its children; null outside w.
HWND ChildWindowFromPoint(HWND w, POINT p);

// Child windows and windows without a menu are unchanged; otherwise the menu
// bar height is taken off the top, unless the desktop shows menus outside the
// windows (a global-menu proxy is loaded into the process).
BOOL AdjustWindowRectEx(RECT* r, DWORD style, BOOL hasMenu, DWORD exStyle);
BOOL AdjustWindowRect(RECT* r, DWORD style, BOOL hasMenu);
// Whether a desktop global-menu proxy answered; asked once per process.
bool MacGlobalMenuBar();

// Places w's client area at (x, y) with size (cx, cy), keeping its frame
// widths; the window rectangle follows.
void SetClientFromWindowRect(HWND w, int x, int y, int cx, int cy);
// Grows r by factor times border (left, top, right, bottom); a negative
// factor shrinks.
void AdjustByBorder(RECT* r, const RECT* border, int factor);

// Fills nothing in the library build.
void GetScreenRectFromPt(POINT p, RECT* r);
BOOL GetScreenRect(RECT* r);
// The screen rectangle around p less the margins of "CvxMargin"
// ("left,top,right,bottom"; 0, 65, 0, 38 without it).
void GetUsableScreenRectFromPt(POINT p, RECT* r);

int GetSystemMetrics(int index);
BOOL PtInRect(const RECT* r, POINT p);

BOOL GetWindowPlacement(HWND w, WINDOWPLACEMENT* out);
BOOL SetWindowPlacement(HWND w, const WINDOWPLACEMENT* in);
